# libFuzzer harnesses for the readers of outside input (tests/fuzz), built with
# -DKIV_FUZZ=ON by clang (scripts/fuzz.sh). The instrumentation itself is set in
# Sanitizers.cmake, before any target exists.
if(NOT KIV_FUZZ OR NOT TARGET PlexorInstaller_resources)
    return()
endif()

# The resource set's generated assembly checks sizes with expressions that only GNU as takes.
target_compile_options(PlexorInstaller_resources PRIVATE -fno-integrated-as)

foreach(reader Settings Manifest Payload CommandLine)
    set(harness kiv_fuzz_${reader})
    string(TOLOWER "${harness}" harness)
    add_executable(${harness} EXCLUDE_FROM_ALL "${PROJECT_SOURCE_DIR}/tests/fuzz/${reader}ReaderFuzzer.cpp")
    target_link_libraries(${harness} PRIVATE kiv_core PlexorInstaller_resources)
    target_include_directories(${harness} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_options(${harness} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${harness} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
endforeach()
