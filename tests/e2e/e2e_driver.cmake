# The end-to-end driver: the built vorad in a pseudo-terminal, read through
# libvterm, a real terminal emulator. The end-to-end tests and the
# benchmarks both drive vorad through it; whichever directory comes first
# declares it (bench/run builds no tests).
find_package(PkgConfig REQUIRED)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)

add_library(vorad_e2e_driver STATIC ${PROJECT_SOURCE_DIR}/tests/e2e/vorad_session.cpp)
target_include_directories(vorad_e2e_driver PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(vorad_e2e_driver PUBLIC PkgConfig::VTERM util PRIVATE vorad_warnings)
target_compile_definitions(vorad_e2e_driver PUBLIC
  VORAD_BINARY="$<TARGET_FILE:vorad>"
  VORAD_EXAMPLES="${PROJECT_SOURCE_DIR}/examples")
if(VORAD_SANITIZE)
  target_compile_definitions(vorad_e2e_driver PUBLIC VORAD_E2E_SANITIZED=1)
endif()
add_dependencies(vorad_e2e_driver vorad)
