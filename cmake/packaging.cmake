# Installation and the Debian package.
include(GNUInstallDirs)

install(TARGETS dravolk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The man page goes to share/man/man1 whatever the prefix, as man(1) looks there.
install(FILES ${PROJECT_SOURCE_DIR}/docs/dravolk.1 DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/man/man1)
# The cycle script is a starting point the sysop copies and edits.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/cycle.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME dravolk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Dravolk developers")
set(CPACK_PACKAGE_CONTACT "Dravolk developers <dravolk@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prepares a FidoNet netmail directory for a message robot")
# One paragraph, in lines short enough for dpkg's control file.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Dravolk works on a FidoNet netmail directory of stored *.msg messages\n"
  "between the runs of a message-processing robot. Its Init pass lists the\n"
  "unhandled messages addressed to VORN in a pending-list file, its Tweek\n"
  "pass clears their Received mark between the robot's runs, and its K and\n"
  "R passes end the cycle by deleting the listed messages or by rewriting\n"
  "their headers. It reports in fixed console lines and an exit code that\n"
  "the batch script running the cycle tests.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY dravolk)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME dravolk)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Dravolk developers <dravolk@localhost>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
endif()

include(CPack)
