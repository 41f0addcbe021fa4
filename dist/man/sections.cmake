# help2man makes a paragraph headed "Exit status:" in --help a subsection of OPTIONS; man pages
# give it a section of its own, EXIT STATUS, right after OPTIONS, where --help puts it.
#   cmake -DPAGE=file.1 -P sections.cmake
file(READ ${PAGE} text)
string(REPLACE "\n.SS \"Exit status:\"\n" "\n.SH \"EXIT STATUS\"\n" text "${text}")
file(WRITE ${PAGE} "${text}")
