# What `cmake --install` puts under the prefix. The Debian package
# (debian/, built with dpkg-buildpackage) installs the same through these
# rules and adds only Debian's own files: the copyright, its changelog and
# the README.
include(GNUInstallDirs)

install(TARGETS dravolk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET dravolk-unsent)
  install(TARGETS dravolk-unsent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(dravolk_unsent_page ${PROJECT_SOURCE_DIR}/docs/dravolk-unsent.1)
endif()
# The man pages go to share/man/man1 whatever the prefix, as man(1) looks there.
install(FILES ${PROJECT_SOURCE_DIR}/docs/dravolk.1 ${dravolk_unsent_page}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/man/man1)
# The examples are starting points the sysop copies and edits.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/src/cycle/dravolk-cycle.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/systemd/dravolk-cycle.service
              ${PROJECT_SOURCE_DIR}/examples/systemd/dravolk-cycle.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/systemd)
install(FILES ${PROJECT_SOURCE_DIR}/examples/cron.d/dravolk DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/cron.d)
install(FILES ${PROJECT_SOURCE_DIR}/examples/binkd/binkd-exec.cfg DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/binkd)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/binkd/dravolk-binkd-hook.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/binkd)
