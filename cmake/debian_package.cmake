# The Debian package: `cpack -G DEB` in a build directory makes
# vorad_<version>-<release>_<arch>.deb from this build's install rules, so
# the package holds exactly what `cmake --install` puts under /usr: both
# programs, their manual pages and the example working directory
# (/usr/share/vorad/examples, where the installed vorad and its manual
# page look for it).
#
# Included after the subdirectories: the last install step below packs
# the manual pages they installed.

set(VORAD_PACKAGE_MAINTAINER "vorad maintainers <maintainers@users.noreply.c-seed-425fb2dc.example>"
    CACHE STRING "The Maintainer field of the Debian package")
set(VORAD_PACKAGE_RELEASE "1" CACHE STRING "The Debian revision of the package")

# Debian ships manual pages compressed with gzip -9n (no name, no time
# stamp, so the same page gives the same bytes). Only the package's staging
# install does this: a plain `cmake --install` leaves them as they are.
install(CODE "set(vorad_man1 \"${CMAKE_INSTALL_MANDIR}/man1\")")
install(CODE [[
  if(VORAD_PACK_MAN_PAGES)
    if(NOT IS_ABSOLUTE "${vorad_man1}")
      set(vorad_man1 "${CMAKE_INSTALL_PREFIX}/${vorad_man1}")
    endif()
    file(GLOB pages "$ENV{DESTDIR}${vorad_man1}/*.1")
    foreach(page IN LISTS pages)
      execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip ${page} failed: ${rc}")
      endif()
      list(REMOVE_ITEM CMAKE_INSTALL_MANIFEST_FILES "${page}")
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${page}.gz")
    endforeach()
  endif()
]])

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vorad")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VORAD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "full-screen console for the Yaesu FT-757GX transceiver's CAT port")
# The long description of the control file; CPack indents its lines and
# writes the empty line as Debian's " .".
set(CPACK_PACKAGE_DESCRIPTION [=[vorad controls a Yaesu FT-757GX HF transceiver through its CAT port
(4800 baud, 8N2, write-only) from a full-screen console in the Linux
terminal: the front-panel functions, frequency entry and fine tuning from
10 Hz to 100 kHz, scanning a list of frequencies, loading the rig's memory
channels from a file, stepping through the memories, and a help screen.

The rig may be on a serial port, a USB adapter, a pseudo-terminal, or
served over the network by ser2net (raw TCP or RFC 2217). Programs built
on Hamlib (WSJT-X, fldigi, rigctl) can reach the rig while the console
runs, through a built-in rigctld server. A built-in simulator of the rig,
and vorad-rigsim on a pseudo-terminal, let it be tried without a radio.]=])

set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_CUSTOM_INSTALL_VARIABLES "VORAD_PACK_MAN_PAGES=ON")

set(CPACK_DEBIAN_PACKAGE_NAME "vorad")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${VORAD_PACKAGE_RELEASE}")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORAD_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "hamradio")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Depends from the libraries the programs link, by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Usually next to it: a serial-over-network server, and Hamlib's clients.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ser2net, libhamlib-utils")

include(CPack)
