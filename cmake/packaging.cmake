# What `cmake --install` puts under the prefix. The Debian package
# (debian/, built with dpkg-buildpackage) installs the same through these
# rules and adds only Debian's own files: the copyright, its changelog, the
# README, the logrotate file and the scripts that make the ftn user and the
# directories.
include(GNUInstallDirs)

# Where systemd looks for the units of a package. Under /usr that is
# Debian's /lib/systemd/system; under any other prefix the prefix's own
# lib/systemd/system (systemd reads /usr/local/lib/systemd/system too).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(dravolk_default_unit_dir /lib/systemd/system)
else()
  set(dravolk_default_unit_dir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
set(DRAVOLK_SYSTEMD_UNIT_DIR ${dravolk_default_unit_dir} CACHE PATH
    "Where the cycle's systemd service and timer are installed")

install(TARGETS dravolk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET dravolk-unsent)
  install(TARGETS dravolk-unsent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(dravolk_unsent_page ${PROJECT_SOURCE_DIR}/docs/dravolk-unsent.1)
endif()
# The man pages go to share/man/manN whatever the prefix, as man(1) looks there.
install(FILES ${PROJECT_SOURCE_DIR}/docs/dravolk.1 ${dravolk_unsent_page}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/man/man1)

# The cycle is a program of the system's operator, as binkd is: sbin, with
# its page in section 8 and its settings under the system's configuration
# directory (/etc/dravolk when the prefix is /usr).
if(TARGET dravolk-cycle)
  install(TARGETS dravolk-cycle RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/dravolk-cycle.8)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/dravolk-cycle.8
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/man/man8)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/src/cycle/cycle.conf)
  install(FILES ${PROJECT_SOURCE_DIR}/src/cycle/cycle.conf
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/dravolk)
endif()

# Installed, but started only once the operator enables the timer and
# the path unit (which starts it when mail lands in binkd's inbound). The
# service starts the cycle where this prefix puts it (/usr/sbin for the
# package, as written in the unit).
file(READ ${PROJECT_SOURCE_DIR}/examples/systemd/dravolk-cycle.service dravolk_service)
string(REPLACE "ExecStart=/usr/sbin/dravolk-cycle" "ExecStart=${CMAKE_INSTALL_FULL_SBINDIR}/dravolk-cycle"
       dravolk_service "${dravolk_service}")
file(WRITE ${PROJECT_BINARY_DIR}/dravolk-cycle.service "${dravolk_service}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/examples/systemd/dravolk-cycle.service)
install(FILES ${PROJECT_BINARY_DIR}/dravolk-cycle.service
              ${PROJECT_SOURCE_DIR}/examples/systemd/dravolk-cycle.timer
              ${PROJECT_SOURCE_DIR}/examples/systemd/dravolk-cycle.path
        DESTINATION ${DRAVOLK_SYSTEMD_UNIT_DIR})

# The examples are starting points the operator copies and edits.
set(dravolk_examples ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/examples/cron.d/dravolk DESTINATION ${dravolk_examples}/cron.d)
# A robot to try the node with before the real one is installed.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/stand-in-robot DESTINATION ${dravolk_examples})
# binkd's lines for a node (an include file) and, for hosts without
# systemd, its exec line (dravolk-cycle --detach): examples only.
file(GLOB dravolk_binkd_examples LIST_DIRECTORIES false ${PROJECT_SOURCE_DIR}/examples/binkd/*)
if(dravolk_binkd_examples)
  install(FILES ${dravolk_binkd_examples} DESTINATION ${dravolk_examples}/binkd)
endif()
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/examples/crashmail)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/crashmail/ DESTINATION ${dravolk_examples}/crashmail)
endif()
