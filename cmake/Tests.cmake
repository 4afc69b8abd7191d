# One GoogleTest binary for every test, built for both targets. GoogleTest is
# compiled from Debian's sources so the cross build gets its own copy.
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

include(Fixtures OPTIONAL)

file(GLOB_RECURSE KIV_TEST_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/*.cpp")
list(FILTER KIV_TEST_SOURCES EXCLUDE REGEX "/tests/(fixtures|bench|fuzz)/")

add_executable(kiv_tests ${KIV_TEST_SOURCES})
target_link_libraries(kiv_tests PRIVATE kiv_core PlexorInstaller_resources gtest gmock)
target_include_directories(kiv_tests PRIVATE "${PROJECT_SOURCE_DIR}")
get_target_property(demo_name PlexorInstaller JUCE_PRODUCT_NAME)
if(WIN32)
    set(demo_name "${demo_name}.exe")
endif()
target_compile_definitions(kiv_tests PRIVATE KIV_DEMO_INSTALLER_NAME="${demo_name}")
set_property(SOURCE "${PROJECT_SOURCE_DIR}/tests/tools/FontTablesTests.cpp" APPEND PROPERTY COMPILE_DEFINITIONS KIV_ROBOTO_DIR="${KIV_ROBOTO_DIR}")
set_property(SOURCE "${PROJECT_SOURCE_DIR}/tests/tools/PackerChecksTests.cpp" APPEND PROPERTY COMPILE_DEFINITIONS KIV_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
set_target_properties(kiv_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
add_dependencies(kiv_tests PlexorInstaller)

enable_testing()
add_test(NAME kiv_tests COMMAND kiv_tests)

include(FixtureInstallers OPTIONAL)

# What the window costs while an install runs (scripts/bench-window-cost.sh); both targets.
add_executable(kiv_bench_window_cost WIN32 EXCLUDE_FROM_ALL "${PROJECT_SOURCE_DIR}/tests/bench/WindowCost.cpp")
target_link_libraries(kiv_bench_window_cost PRIVATE kiv_core PlexorInstaller_resources)
target_include_directories(kiv_bench_window_cost PRIVATE "${PROJECT_SOURCE_DIR}")
set_target_properties(kiv_bench_window_cost PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
