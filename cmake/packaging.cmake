# What `cmake --install` puts under the prefix. The Debian package
# (debian/, built with dpkg-buildpackage) installs the same through these
# rules and adds only Debian's own files: the copyright, its changelog and
# the README.
include(GNUInstallDirs)

install(TARGETS dravolk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The man page goes to share/man/man1 whatever the prefix, as man(1) looks there.
install(FILES ${PROJECT_SOURCE_DIR}/docs/dravolk.1 DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/man/man1)
# The examples are starting points the sysop copies and edits.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/cycle.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
