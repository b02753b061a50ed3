# One helper registers every GoogleTest program, so each test is declared in one line.
include(GoogleTest)
if(NOT TARGET GTest::gtest_main)
    find_package(GTest REQUIRED)
endif()

# cpureport_add_test(NAME sources... LIBRARIES libs...)
function(cpureport_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 TEST "" "" "LIBRARIES")
    add_executable(${name} ${TEST_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${TEST_LIBRARIES} GTest::gtest_main cpureport_warnings)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# cpureport_add_script_test(NAME script args...): a shell test beside the calling CMakeLists.
function(cpureport_add_script_test name script)
    add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${ARGN})
endfunction()
