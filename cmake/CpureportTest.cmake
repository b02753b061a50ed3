# One helper registers every GoogleTest program, so each test is declared in one line.
include(GoogleTest)

# A test that exits with this status is shown as skipped; it prints the reason on one line.
set(CPUREPORT_SKIPPED 77)

# What the shell tests read of the build's settings (tests/lib/helpers.sh).
set(CPUREPORT_TEST_ENVIRONMENT CPUREPORT_APP_ID=${CPUREPORT_APP_ID})

# Every test carries one or more of these labels, so that a tier can be run by label
# (docs/tests.md): unit (no program run, no display, seconds), end-to-end (a built program run
# whole), package (what is shipped: packages, files, metadata), wine (needs the Wine session),
# bench (the benchmarks run once).
set(CPUREPORT_TEST_LABELS unit end-to-end package wine bench)

# cpureport_label_tests(LABELS tests...): gives the tests their labels, each one of those above.
function(cpureport_label_tests labels)
    foreach(label IN LISTS labels)
        if(NOT label IN_LIST CPUREPORT_TEST_LABELS)
            message(FATAL_ERROR "test label '${label}' is none of: ${CPUREPORT_TEST_LABELS}")
        endif()
    endforeach()
    set_tests_properties(${ARGN} PROPERTIES LABELS "${labels}")
endfunction()

if(CMAKE_CROSSCOMPILING)
    # GoogleTest built from Debian's sources for the target. Test programs run under 32-bit Wine
    # through a wrapper that points it at the build's own prefix.
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set(CPUREPORT_WINE_DIR ${PROJECT_BINARY_DIR}/wine)
    set(CPUREPORT_WINE_RUN ${CPUREPORT_WINE_DIR}/wine-run.sh)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${CPUREPORT_WINE_RUN} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
elseif(NOT TARGET GTest::gtest_main)
    find_package(GTest REQUIRED)
endif()

# cpureport_add_test(NAME sources... LIBRARIES libs...)
function(cpureport_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 TEST "" "" "LIBRARIES")
    add_executable(${name} ${TEST_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${TEST_LIBRARIES} GTest::gtest_main cpureport_warnings)
    if(CMAKE_CROSSCOMPILING)
        # One test per program: listing the cases would start Wine before the prefix exists.
        target_link_options(${name} PRIVATE -static)  # no runtime DLLs to find under Wine
        # Run directly or in the Wine VM through the wrapper, or skipped where neither can run;
        # passed on GoogleTest's own word only.
        add_test(NAME ${name}
                 COMMAND bash ${PROJECT_SOURCE_DIR}/tests/win32/gtest_under_wine.sh
                         ${CPUREPORT_WINE_RUN} $<TARGET_FILE:${name}>)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 400
                                                SKIP_RETURN_CODE ${CPUREPORT_SKIPPED}
                                                LABELS "unit;wine"
                                                ENVIRONMENT ${CPUREPORT_TEST_ENVIRONMENT})
    else()
        # NO_PRETTY_VALUES: a case is named by its test name alone, without its value.
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                             PROPERTIES TIMEOUT 60 LABELS unit)
    endif()
endfunction()

# cpureport_add_script_test(NAME script TIMEOUT seconds LABELS labels [args...]): a shell test
# beside the calling CMakeLists, which may skip itself with the reason; LABELS is one label, or
# several as a list ("end-to-end;wine").
function(cpureport_add_script_test name script)
    cmake_parse_arguments(PARSE_ARGV 2 TEST "" "TIMEOUT;LABELS" "")
    if(NOT TEST_TIMEOUT OR NOT TEST_LABELS)
        message(FATAL_ERROR "${name}: a script test needs a TIMEOUT and LABELS")
    endif()
    add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${script}
                                  ${TEST_UNPARSED_ARGUMENTS})
    # The test knows its time limit, to say where it stands shortly before ctest ends it.
    set(environment ${CPUREPORT_TEST_ENVIRONMENT} CPUREPORT_TEST_TIMEOUT=${TEST_TIMEOUT})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${TEST_TIMEOUT}
                                            SKIP_RETURN_CODE ${CPUREPORT_SKIPPED}
                                            ENVIRONMENT "${environment}")
    cpureport_label_tests("${TEST_LABELS}" ${name})
endfunction()
