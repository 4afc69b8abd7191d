# Test installers built beside the tests: the real application object with a scripted
# worker (tests/fixtures/FixtureInstaller.cpp).
if(EXISTS "${PROJECT_SOURCE_DIR}/tests/fixtures/FixtureInstaller.cpp")
    juce_add_gui_app(kiv_fixture_installer PRODUCT_NAME "Fixture Installer")
    target_sources(kiv_fixture_installer PRIVATE "${PROJECT_SOURCE_DIR}/tests/fixtures/FixtureInstaller.cpp")
    target_link_libraries(kiv_fixture_installer PRIVATE kiv_core PlexorInstaller_resources)
    set_target_properties(kiv_fixture_installer PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
    cmake_language(DEFER CALL add_dependencies kiv_tests kiv_fixture_installer)
endif()

# A console program with known output for the command-runner tests, built for the same target
# as the tests (so a real Windows program under Wine). The tests find it next to themselves under
# the name in KIV_LINE_PRINTER_NAME.
add_executable(kiv_line_printer "${PROJECT_SOURCE_DIR}/tests/fixtures/LinePrinter.cpp")
set_target_properties(kiv_line_printer PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
find_package(Threads REQUIRED)
target_link_libraries(kiv_line_printer PRIVATE Threads::Threads)

# kiv_tests is defined after this file is included.
function(kiv_attach_line_printer)
    add_dependencies(kiv_tests kiv_line_printer)
    target_compile_definitions(kiv_tests PRIVATE
        KIV_LINE_PRINTER_NAME="kiv_line_printer${CMAKE_EXECUTABLE_SUFFIX}")
endfunction()
cmake_language(DEFER CALL kiv_attach_line_printer)
