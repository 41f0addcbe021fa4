# The Debian package: `cpack -G DEB` in a build directory (an optimised build without
# TAVRO_SANITIZE, or the package would depend on the sanitizer runtimes).
set(CPACK_PACKAGE_NAME ${TAVRO_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "TavroModuleApp developers")
set(CPACK_PACKAGE_CONTACT "TavroModuleApp developers <maintainers@tavro.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "control panel for a unit of motorized optical modules on one serial line")
set(CPACK_PACKAGE_DESCRIPTION
    "TavroModuleApp finds the serial port on which a unit of motorized optical
modules answers, shows one panel per module found with its state, and drives
the modules. The package also holds tavro-ctl, the same core on the command
line for scripts, tavro-unit-sim, a simulated unit on pseudo-terminals, to
try both without hardware, and the Python package tavro, through which Python
scripts and notebooks drive the unit the panel holds.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# Dependencies come from the libraries the programs link (dpkg-shlibdeps); Debian's Qt GUI
# library package carries the X11 platform plugin the panel loads at run time. fonts-wine holds
# the font the panels are drawn for (found in the data directories at start).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wine")
# The Python package is byte-compiled on installation and cleaned on removal, as Debian's own
# Python packages are; it needs the system's python3, which nearly every system has.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
