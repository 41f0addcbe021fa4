#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a user find there:
# the three programs, the desktop entry, the metainfo, the icons, the man pages, the tool's
# bash completion, the package's documentation (README, the pages of docs/ and the Debian
# copyright file) and the Python package, consistent with each other and accepted by the
# freedesktop and AppStream validators; and that the Debian package carries the Python package
# where the system's Python finds it.
set -euo pipefail

BUILD="${TAVRO_BUILD_DIR:?}"
SOURCE="${TAVRO_SOURCE_DIR:?}"
PACKAGE="${TAVRO_PACKAGE_NAME:?}"
CMAKE="${CMAKE_COMMAND:-cmake}"
ID=org.tavro.ModuleApp
ICON_SIZES="16 24 32 48 64 128 256"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in desktop-file-validate appstreamcli file gzip dpkg-deb; do
    command -v "$tool" >/dev/null || fail "$tool is missing (./scripts/install-deps installs it)"
done

PREFIX="$(mktemp -d "${TMPDIR:-/tmp}/tavro-install.XXXXXX")"
trap 'rm -rf "$PREFIX"' EXIT
"$CMAKE" --install "$BUILD" --prefix "$PREFIX" >"$PREFIX.log" 2>&1 ||
    { cat "$PREFIX.log" >&2; rm -f "$PREFIX.log"; fail "cmake --install failed"; }
rm -f "$PREFIX.log"

version_line="$(DISPLAY= "$PREFIX/bin/TavroModuleApp" --version)" ||
    fail "the installed panel does not run --version"
[[ "$version_line" =~ ^TavroModuleApp\ ([0-9][0-9.]*)$ ]] || fail "panel --version: $version_line"
version="${BASH_REMATCH[1]}"

# Exactly these files: no test, benchmark, static library or header comes along.
site=lib/python3/dist-packages
expected="bin/TavroModuleApp
bin/tavro-ctl
bin/tavro-unit-sim
share/applications/$ID.desktop
share/bash-completion/completions/tavro-ctl
share/doc/$PACKAGE/README.md
share/doc/$PACKAGE/copyright
share/icons/hicolor/scalable/apps/$ID.svg
share/man/man1/TavroModuleApp.1.gz
share/man/man1/tavro-ctl.1.gz
share/man/man1/tavro-unit-sim.1.gz
share/metainfo/$ID.metainfo.xml
$site/tavro/__init__.py
$site/tavro/_errors.py
$site/tavro/_find.py
$site/tavro/_unit.py
$site/tavro/py.typed
$site/tavro-$version.dist-info/METADATA"
for size in $ICON_SIZES; do
    expected="$expected
share/icons/hicolor/${size}x${size}/apps/$ID.png"
done
# The pages of docs/ and the pictures, beside the README as its links expect them.
for page in "$SOURCE"/docs/*.md; do
    expected="$expected
share/doc/$PACKAGE/docs/$(basename "$page")"
done
for picture in "$SOURCE"/docs/screenshots/*.png; do
    expected="$expected
share/doc/$PACKAGE/docs/screenshots/$(basename "$picture")"
done
actual="$(cd "$PREFIX" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)"
if [ "$actual" != "$(echo "$expected" | LC_ALL=C sort)" ]; then
    diff <(echo "$expected" | LC_ALL=C sort) <(echo "$actual") >&2 || true
    fail "installed files differ from the expected list (< expected, > installed)"
fi

for program in TavroModuleApp tavro-ctl tavro-unit-sim; do
    [ -x "$PREFIX/bin/$program" ] || fail "bin/$program is not executable"
done
[ "$("$PREFIX/bin/tavro-unit-sim" --version)" = "tavro-unit-sim $version" ] ||
    fail "the simulator's version differs from the panel's ($version)"
[ "$("$PREFIX/bin/tavro-ctl" --version)" = "tavro-ctl $version" ] ||
    fail "the tool's version differs from the panel's ($version)"

# The completion loads in a plain bash, completes the installed tool's commands, and lies where
# bash-completion looks for a command's completion on demand.
completion="$PREFIX/share/bash-completion/completions/tavro-ctl"
offered="$(bash -c 'source "$1" && complete -p tavro-ctl &&
    COMP_WORDS=(tavro-ctl sh) COMP_CWORD=1 && _tavro_ctl && echo "${COMPREPLY[*]}"' _ "$completion")" ||
    fail "the bash completion does not load"
[[ "$offered" == *"complete -F _tavro_ctl tavro-ctl"*"shutter" ]] ||
    fail "the bash completion does not complete 'sh' to 'shutter': $offered"
if pkg-config --exists bash-completion 2>/dev/null; then
    dir="$(pkg-config --variable=completionsdir bash-completion)"
    prefix="$(pkg-config --variable=prefix bash-completion)"
    [ "${dir#"$prefix"/}" = share/bash-completion/completions ] ||
        fail "bash-completion looks in $dir, not where the completion was installed"
fi

# The Debian copyright file: the machine-readable format, one paragraph for every file, and the
# licence text of the LICENSE at the root, word for word.
copyright="$PREFIX/share/doc/$PACKAGE/copyright"
head -n 1 "$copyright" |
    grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
    fail "copyright: not the machine-readable format"
grep -qx "Files: \*" "$copyright" || fail "copyright: no paragraph for every file"
grep -qx "Copyright: 2026 The Tavro developers" "$copyright" || fail "copyright: no holder"
grep -qx "License: BSD-3-clause" "$copyright" || fail "copyright: not BSD-3-clause"
head -n 3 "$SOURCE/LICENSE" | grep -qx "Copyright (c) 2026, The Tavro developers" ||
    fail "LICENSE: no holder"
licence_text="$(tail -n +5 "$SOURCE/LICENSE")"
continued="$(sed -n '/^License: /,$p' "$copyright" | tail -n +2)"
# Every line of the field indented by one blank, an empty line written " ." (a blank line would
# end the paragraph).
! grep -qvE '^ (\S|  *\S|\.$)' <<<"$continued" || fail "copyright: a licence line breaks the field"
packaged_text="$(sed -e 's/^ \.$//' -e 's/^ //' <<<"$continued")"
[ "$packaged_text" = "$licence_text" ] || {
    diff <(echo "$licence_text") <(echo "$packaged_text") >&2 || true
    fail "the packaged licence text differs from LICENSE (< LICENSE, > copyright)"
}
cmp -s "$SOURCE/README.md" "$PREFIX/share/doc/$PACKAGE/README.md" || fail "README.md differs"
for page in "$SOURCE"/docs/*.md; do
    cmp -s "$page" "$PREFIX/share/doc/$PACKAGE/docs/$(basename "$page")" ||
        fail "docs/$(basename "$page") differs"
done
# Installed, the pages still reach each other and their pictures (the sources they point to are
# not installed).
docs="$PREFIX/share/doc/$PACKAGE"
"$SOURCE/scripts/check-doc-links" --pages-only "$docs/README.md" "$docs"/docs/*.md >/dev/null ||
    fail "the installed documentation has dead links"
grep -q "<project_license>BSD-3-Clause</project_license>" "$PREFIX/share/metainfo/$ID.metainfo.xml" ||
    fail "the metainfo names no project licence"

# Desktop entry: valid, starts the installed program, names the installed icon.
desktop="$PREFIX/share/applications/$ID.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $ID.desktop"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ -x "$PREFIX/bin/$(entry Exec | cut -d' ' -f1)" ] || fail "Exec= is not an installed program"
[ "$(entry Icon)" = "$ID" ] || fail "Icon= is not $ID"
[[ ";$(entry Categories)" == *";Science;"* && ";$(entry Categories)" == *";Engineering;"* ]] ||
    fail "Categories= lacks Science or Engineering"

# Metainfo: valid (offline: the screenshot URL is not fetched), names the desktop entry, and its
# newest release is the installed version.
metainfo="$PREFIX/share/metainfo/$ID.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate rejects the metainfo"
grep -q "<id>$ID</id>" "$metainfo" || fail "metainfo id is not $ID"
grep -q "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch $ID.desktop"
grep -q "<screenshot type=\"default\">" "$metainfo" || fail "metainfo has no default screenshot"
release="$(sed -n 's/.*<release version="\([^"]*\)" date="[0-9-]*".*/\1/p' "$metainfo" | head -n 1)"
[ "$release" = "$version" ] || fail "metainfo release '$release' is not the version $version"

# Icons: the SVG and each PNG at its nominal size.
grep -q "<svg" "$PREFIX/share/icons/hicolor/scalable/apps/$ID.svg" || fail "the SVG icon is no SVG"
for size in $ICON_SIZES; do
    png="$PREFIX/share/icons/hicolor/${size}x${size}/apps/$ID.png"
    file -b "$png" | grep -q "^PNG image data, $size x $size," ||
        fail "${size}x${size} icon: $(file -b "$png")"
done

# Man pages: each names every option, environment variable and file its program's --help does,
# and no option --help lacks.
words() {
    grep -oE '(^|[[:space:],(])(--?[A-Za-z][A-Za-z-]*|/log|TAVRO_[A-Z_]+|\S+\.conf)' |
        sed -E 's/^[[:space:],(]//' | LC_ALL=C sort -u
}
for program in TavroModuleApp tavro-ctl tavro-unit-sim; do
    page="$PREFIX/share/man/man1/$program.1.gz"
    # Plain text from the troff source: hyphens unescaped, font changes and italic corrections out.
    text="$(gzip -dc "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\[,/]//g')" ||
        fail "$program.1.gz is not gzip"
    grep -q "^\.TH \"\?$(echo "$program" | tr a-z A-Z)\"\? \"\?1\"\?" <<<"$text" ||
        fail "$program.1 has no section 1 title"
    help="$(DISPLAY= "$PREFIX/bin/$program" --help)"
    missing="$(LC_ALL=C comm -23 <(words <<<"$help") <(words <<<"$text"))"
    [ -z "$missing" ] || fail "$program.1 lacks what --help names: $missing"
    extra="$(LC_ALL=C comm -13 <(words <<<"$help") <(words <<<"$text" | grep -- '^--'))"
    [ -z "$extra" ] || fail "$program.1 names options --help lacks: $extra"
    # Every entry of OPTIONS is an option (and its value) set apart from its description: a
    # hanging paragraph, or a tag with more words, is help2man running the two together.
    options="$(sed -n '/^\.SH OPTIONS/,/^\.SH/p' <<<"$text")"
    grep -q '^\.HP' <<<"$options" && fail "$program.1 runs an option into its text: $(grep -A1 '^\.HP' <<<"$options")"
    option='(-{1,2}[A-Za-z][A-Za-z-]*|/log)( \[?[A-Z]+\]?)?'
    bad_tags="$(grep -A1 '^\.TP' <<<"$options" | grep -v -e '^\.TP' -e '^--$' |
        grep -vxE "$option(, $option)*" || true)"
    [ -z "$bad_tags" ] || fail "$program.1 has option entries that are not options alone: $bad_tags"
done

# The tool's exit codes are a section of their own, with each code its --help lists; the pages
# name each other and the panel's names the settings file's [Ports] group among its files.
ctl_page="$(gzip -dc "$PREFIX/share/man/man1/tavro-ctl.1.gz" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g')"
codes="$("$PREFIX/bin/tavro-ctl" --help | sed -n '/^Exit status:/,/^$/p' | grep -oE '^  [0-9]+' | tr -d ' ')"
[ "$(wc -w <<<"$codes")" -ge 9 ] || fail "tavro-ctl --help lists no exit codes: $codes"
exit_status="$(sed -n '/^\.SH "EXIT STATUS"/,/^\.SH/p' <<<"$ctl_page")"
[ -n "$exit_status" ] || fail "tavro-ctl.1 has no EXIT STATUS section"
for c in $codes; do
    grep -qx "$c" <<<"$exit_status" || fail "tavro-ctl.1's EXIT STATUS lacks $c"
done
gzip -dc "$PREFIX/share/man/man1/TavroModuleApp.1.gz" | grep -q '^\.SH "EXIT STATUS"' ||
    fail "TavroModuleApp.1 has no EXIT STATUS section"
for program in TavroModuleApp tavro-ctl tavro-unit-sim; do
    see_also="$(gzip -dc "$PREFIX/share/man/man1/$program.1.gz" | sed -e 's/\\-/-/g' |
        sed -n '/^\.SH "SEE ALSO"/,$p')"
    for other in TavroModuleApp tavro-ctl tavro-unit-sim; do
        [ "$other" = "$program" ] && continue
        grep -q "^\.BR $other (1)" <<<"$see_also" || fail "$program.1's SEE ALSO lacks $other(1)"
    done
done
gzip -dc "$PREFIX/share/man/man1/TavroModuleApp.1.gz" | sed -n '/^\.SH FILES/,/^\.SH/p' |
    grep -q '\[Ports\]' || fail "TavroModuleApp.1's FILES lacks the [Ports] group"

# The Python package: the system's Python (Debian's: another python3 may come first on PATH)
# imports it from the installed tree, at the programs' version; its metadata agrees. Debian's
# Python looks in /usr/lib/python3/dist-packages, where the prefix /usr of the package puts it.
python=/usr/bin/python3
[ -x "$python" ] || python="$(command -v python3)" || fail "python3 is missing"
"$python" -c 'import sys; sys.exit("/usr/lib/python3/dist-packages" not in sys.path)' ||
    fail "$python does not look in /usr/lib/python3/dist-packages"
imported() {
    PYTHONPATH="$1" PYTHONDONTWRITEBYTECODE=1 "$python" -c \
        'import tavro; print(tavro.__version__, tavro.__file__)'
}
[ "$(imported "$PREFIX/$site")" = "$version $PREFIX/$site/tavro/__init__.py" ] ||
    fail "the installed Python package: $(imported "$PREFIX/$site" 2>&1)"
grep -qx "Version: $version" "$PREFIX/$site/tavro-$version.dist-info/METADATA" ||
    fail "the Python package's metadata does not give version $version"

# The Debian package holds the same tree under /usr and byte-compiles it on installation.
CPACK="$(dirname "$CMAKE")/cpack"
[ -x "$CPACK" ] || CPACK=cpack
"$CPACK" -G DEB -B "$PREFIX/deb" --config "$BUILD/CPackConfig.cmake" >"$PREFIX/deb.log" 2>&1 ||
    { cat "$PREFIX/deb.log" >&2; fail "cpack -G DEB failed"; }
deb="$(ls "$PREFIX"/deb/*.deb)"
dpkg-deb -x "$deb" "$PREFIX/root"
for f in __init__.py _errors.py _find.py _unit.py py.typed; do
    [ -f "$PREFIX/root/usr/$site/tavro/$f" ] || fail "the .deb lacks /usr/$site/tavro/$f"
done
[ "$(imported "$PREFIX/root/usr/$site")" = "$version $PREFIX/root/usr/$site/tavro/__init__.py" ] ||
    fail "the .deb's Python package: $(imported "$PREFIX/root/usr/$site" 2>&1)"
dpkg-deb -e "$deb" "$PREFIX/control"
for script in postinst prerm; do
    [ -x "$PREFIX/control/$script" ] || fail "the .deb has no executable $script"
    sh -n "$PREFIX/control/$script" || fail "the .deb's $script is no shell script"
done
grep -q "py3compile -p tavro-module-app" "$PREFIX/control/postinst" ||
    fail "postinst does not byte-compile the Python package"

echo "PASS"
