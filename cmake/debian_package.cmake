# The Debian package: `cpack -G DEB` in a build directory makes
# vorad_<version>-<release>_<arch>.deb from this build's install rules, so
# the package holds what `cmake --install` puts under /usr: both programs,
# their manual pages, the example working directory (/usr/share/vorad/examples,
# where the installed vorad and its manual page look for it) and the
# documents (/usr/share/doc/vorad), and what Debian asks of every package
# beside them (below). Debian's hardening flags come with the build
# (debian_build_flags.cmake).
#
# Included after every other install rule: the last install step below
# works on the files they installed.

set(VORAD_PACKAGE_MAINTAINER "vorad maintainers <maintainers@users.noreply.c-seed-425fb2dc.example>"
    CACHE STRING "The Maintainer field of the Debian package")
set(VORAD_PACKAGE_RELEASE "1" CACHE STRING "The Debian revision of the package")

# What only the package's staging install does (a plain `cmake --install`
# leaves all this alone), as Debian's packaging tools do it:
# - the programs lose the .comment and .note sections strip leaves in;
# - the copyright file (machine-readable, in the format Debian reads) and
#   the Debian changelog go into the documentation directory; the
#   changelog's newest entry must name the package's version; lintian's
#   overrides, each with its reason, go where lintian reads them;
# - manual pages, the changelog and every document over 4 kB are
#   compressed with gzip -9n (no name, no time stamp, so the same file
#   gives the same bytes).
install(CODE "set(vorad_bin \"${CMAKE_INSTALL_BINDIR}\")
set(vorad_man1 \"${CMAKE_INSTALL_MANDIR}/man1\")
set(vorad_docdir \"${CMAKE_INSTALL_DOCDIR}\")
set(vorad_overrides \"${CMAKE_INSTALL_DATADIR}/lintian/overrides\")
set(vorad_debian \"${PROJECT_SOURCE_DIR}/cmake/debian\")
set(vorad_strip \"${CMAKE_STRIP}\")
set(vorad_package_version \"${PROJECT_VERSION}-${VORAD_PACKAGE_RELEASE}\")")
install(CODE [[
  if(VORAD_DEBIAN_PACKAGE)
    foreach(dir vorad_bin vorad_man1 vorad_docdir vorad_overrides)
      if(NOT IS_ABSOLUTE "${${dir}}")
        set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
      endif()
      set(${dir} "$ENV{DESTDIR}${${dir}}")
    endforeach()
    function(vorad_gzip file)
      execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip ${file} failed: ${rc}")
      endif()
      list(REMOVE_ITEM CMAKE_INSTALL_MANIFEST_FILES "${file}")
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}.gz")
      set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
    endfunction()

    file(GLOB programs "${vorad_bin}/*")
    foreach(program IN LISTS programs)
      execute_process(COMMAND "${vorad_strip}" --remove-section=.comment --remove-section=.note "${program}"
                      RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "strip ${program} failed: ${rc}")
      endif()
    endforeach()

    file(STRINGS "${vorad_debian}/changelog" newest LIMIT_COUNT 1)
    if(NOT newest MATCHES "^vorad \\(([^)]+)\\) ")
      message(FATAL_ERROR "${vorad_debian}/changelog does not start with an entry: ${newest}")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL vorad_package_version)
      message(FATAL_ERROR "The newest entry of ${vorad_debian}/changelog is ${CMAKE_MATCH_1}, "
                          "the package is ${vorad_package_version}: add an entry for it")
    endif()
    foreach(name copyright changelog lintian-overrides)
      set(to "${vorad_docdir}/${name}")
      if(name STREQUAL changelog)
        set(to "${vorad_docdir}/changelog.Debian")
      elseif(name STREQUAL lintian-overrides)
        set(to "${vorad_overrides}/vorad")
      endif()
      get_filename_component(dir "${to}" DIRECTORY)
      file(MAKE_DIRECTORY "${dir}")
      message(STATUS "Installing: ${to}")
      file(COPY_FILE "${vorad_debian}/${name}" "${to}")
      file(CHMOD "${to}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${to}")
    endforeach()
    vorad_gzip("${vorad_docdir}/changelog.Debian")

    file(GLOB pages "${vorad_man1}/*.1")
    file(GLOB_RECURSE docs "${vorad_docdir}/*")
    list(FILTER docs EXCLUDE REGEX "/copyright$|\\.gz$")
    foreach(file IN LISTS docs)
      file(SIZE "${file}" size)
      if(size GREATER 4096)
        list(APPEND pages "${file}")
      endif()
    endforeach()
    foreach(file IN LISTS pages)
      vorad_gzip("${file}")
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
set(CPACK_CUSTOM_INSTALL_VARIABLES "VORAD_DEBIAN_PACKAGE=ON")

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
