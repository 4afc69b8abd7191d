# All program code and the JUCE modules in one static library, shared by every
# installer executable and by the tests.
file(GLOB_RECURSE KIV_CORE_SOURCES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/shell/*.cpp"
    "${PROJECT_SOURCE_DIR}/engine/*.cpp"
    "${PROJECT_SOURCE_DIR}/platform/*.cpp"
    "${PROJECT_SOURCE_DIR}/ui/*.cpp")

add_library(kiv_core STATIC ${KIV_CORE_SOURCES})

# GCC 12 misreads JUCE's ListenerList iterator as a dangling pointer.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(kiv_core PRIVATE -Wno-dangling-pointer)
endif()

if(WIN32)
    # The installer's code is optimised for size, except the engine and the platform layer,
    # where the data path runs.
    target_compile_options(kiv_core PRIVATE $<$<CONFIG:Release,MinSizeRel>:-Os>)
    file(GLOB_RECURSE kiv_speed_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/engine/*.cpp" "${PROJECT_SOURCE_DIR}/platform/*.cpp")
    set_source_files_properties(${kiv_speed_sources} PROPERTIES COMPILE_OPTIONS $<$<CONFIG:Release,MinSizeRel>:-O2>)
    # No checkout path in the objects: the same sources give the same executable anywhere.
    target_compile_options(kiv_core PRIVATE "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
    # JUCE's Time::getCompilationDate () puts __DATE__ and __TIME__ into the image; the compiler
    # takes them from SOURCE_DATE_EPOCH: the caller's, else the time of the checked-out commit.
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(kiv_epoch "$ENV{SOURCE_DATE_EPOCH}")
    else()
        execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
            OUTPUT_VARIABLE kiv_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT kiv_epoch MATCHES "^[0-9]+$")
        set(kiv_epoch 0)
    endif()
    set_property(TARGET kiv_core PROPERTY CXX_COMPILER_LAUNCHER
        "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${kiv_epoch}" ${CMAKE_CXX_COMPILER_LAUNCHER})
    # Every executable that links the library is self-contained, also in a project that
    # includes this one (add_link_options reaches only this project's folder).
    target_link_options(kiv_core INTERFACE -static -static-libgcc -static-libstdc++)
endif()

# Before JUCE's libraries, so that the delay-loading import libraries resolve its calls.
if(WIN32)
    include(DelayLoad)
    target_link_libraries(kiv_core PUBLIC kiv_delay_load)
endif()

target_link_libraries(kiv_core
    PRIVATE
        juce::juce_core juce::juce_events juce::juce_data_structures
        juce::juce_graphics juce::juce_gui_basics
    PUBLIC
        kiv_image_libs
        juce::juce_recommended_warning_flags)
# JUCE's recommended flags mean -O3, which would override the size optimisation above.
if(NOT WIN32)
    target_link_libraries(kiv_core PUBLIC juce::juce_recommended_config_flags)
endif()

target_compile_definitions(kiv_core PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_USE_XRANDR=0
    $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)

target_include_directories(kiv_core PUBLIC "${PROJECT_SOURCE_DIR}")

# Consumers compile against the JUCE module headers with exactly the
# definitions the library was built with.
target_compile_definitions(kiv_core INTERFACE $<TARGET_PROPERTY:kiv_core,COMPILE_DEFINITIONS>)
target_include_directories(kiv_core INTERFACE $<TARGET_PROPERTY:kiv_core,INCLUDE_DIRECTORIES>)

set_target_properties(kiv_core PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
