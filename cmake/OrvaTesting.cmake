# Test executables run under Wine in this build's private prefix.
#
# Every test belongs to the fixture "wine": its setup prepares the prefix, starts a persistent
# wineserver and registers the COM modules listed with orva_register_com_module(); its cleanup
# stops the server, so a test run leaves no Wine process behind.

set(ORVA_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(ORVA_WINE_SCRIPTS ${CMAKE_SOURCE_DIR}/tests/wine)
configure_file(${ORVA_WINE_SCRIPTS}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

include(GoogleTest)

# orva_register_com_module(target): the fixture registers this DLL with regsvr32.
function(orva_register_com_module target)
  set_property(GLOBAL APPEND PROPERTY ORVA_COM_MODULES ${target})
endfunction()

# orva_add_gtest(name SOURCES ... [LIBS ...] [PROPERTIES ...]): one GoogleTest executable, its tests
# listed in the CTest run itself (after the prefix exists), all of them inside the "wine" fixture.
# PROPERTIES adds test properties (for example RUN_SERIAL TRUE).
function(orva_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE orva_project ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${name}."
    PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "WINEPREFIX=${ORVA_WINEPREFIX}" ${ARG_PROPERTIES})
endfunction()
