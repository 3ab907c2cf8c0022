# The flags Debian builds its packages with, from dpkg-buildflags with all
# of Debian's hardening on: fortified functions (-D_FORTIFY_SOURCE), the
# stack protector, relocations read-only after start (-z relro) and bound
# at start (-z now), and position-independent programs (-fPIE, -pie). The
# Debian package is made from an ordinary build, so every optimised build
# has them where dpkg-buildflags is there; a debug build leaves them out
# (fortify needs optimisation), as the sanitizer and fuzz builds do.
#
# The build type keeps deciding optimisation and debug information: -O and
# -g are dropped from Debian's flags, and so is -ffile-prefix-map, which
# would make the debug information name files relative to a directory the
# debugger does not run in.
#
# Included before the subdirectories: the flags apply to every target.

# AUTO decides at each configure, so a build configured before dpkg-dev
# was installed takes the flags once it is configured again.
set(VORAD_DEBIAN_BUILD_FLAGS AUTO CACHE STRING
    "Build with Debian's hardening flags (dpkg-buildflags): AUTO (in optimised builds where it is there), ON, OFF")
set_property(CACHE VORAD_DEBIAN_BUILD_FLAGS PROPERTY STRINGS AUTO ON OFF)
find_program(VORAD_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(VORAD_DPKG_BUILDFLAGS)
set(VORAD_HARDENED OFF)
if(VORAD_DEBIAN_BUILD_FLAGS STREQUAL AUTO)
  if(VORAD_DPKG_BUILDFLAGS AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$"
     AND NOT VORAD_SANITIZE AND NOT VORAD_FUZZ)
    set(VORAD_HARDENED ON)
  endif()
elseif(VORAD_DEBIAN_BUILD_FLAGS)
  set(VORAD_HARDENED ON)
endif()

if(VORAD_HARDENED)
  if(NOT VORAD_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "VORAD_DEBIAN_BUILD_FLAGS=ON needs dpkg-buildflags (apt-get install dpkg-dev)")
  endif()
  # Options the builder gives come after, so they can still turn a feature off.
  set(vorad_maint_options "hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}")
  foreach(kind CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${vorad_maint_options}"
              ${VORAD_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE vorad_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${rc}")
    endif()
    separate_arguments(vorad_${kind} UNIX_COMMAND "${vorad_${kind}}")
    list(FILTER vorad_${kind} EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
  endforeach()
  add_compile_options(${vorad_CPPFLAGS}
                      "$<$<COMPILE_LANGUAGE:CXX>:${vorad_CXXFLAGS}>"
                      "$<$<COMPILE_LANGUAGE:C>:${vorad_CFLAGS}>")
  add_link_options(${vorad_LDFLAGS})
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  string(JOIN " " vorad_all ${vorad_CPPFLAGS} ${vorad_CXXFLAGS} ${vorad_LDFLAGS})
  message(STATUS "Debian's build flags: ${vorad_all} -fPIE -pie")
endif()
