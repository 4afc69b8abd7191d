# The prebuilt installer program, the stub (kiv-stub), and the packer that makes a product's
# installer from it without a compiler (kiv-pack, tools/kiv_pack.cpp). Both are built for the
# build's target: the Windows build gives kiv-stub.exe and kiv-pack.exe, the native build the
# native forms, which pack installers for the simulated machine. kiv_add_installer runs a packer
# on the build machine (KIV_PACKER): in a native build kiv-pack itself, in a cross build a copy
# compiled with the build machine's compiler (below).

kiv_add_stub(kiv_stub OUTPUT_NAME kiv-stub)

# A project that includes this one needs the packer only to pack, not kiv-pack.exe itself.
if(PROJECT_IS_TOP_LEVEL)
    add_executable(kiv_pack "${KIV_SOURCE_ROOT}/tools/kiv_pack.cpp")
else()
    add_executable(kiv_pack EXCLUDE_FROM_ALL "${KIV_SOURCE_ROOT}/tools/kiv_pack.cpp")
endif()
target_link_libraries(kiv_pack PRIVATE kiv_core)
set_target_properties(kiv_pack PROPERTIES OUTPUT_NAME kiv-pack RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The packing steps are shared with the resource tool; the packer leaves some unused.
    target_compile_options(kiv_pack PRIVATE -Wno-unused-function)
endif()
if(WIN32)
    # wmain: the arguments arrive in UTF-16, names in any language whole.
    target_link_options(kiv_pack PRIVATE -municode -Wl,--no-insert-timestamp $<$<CONFIG:Release,MinSizeRel>:-s>)
endif()

function(kiv_attach_packer)
    if(TARGET kiv_tests)
        add_dependencies(kiv_tests kiv_stub kiv_pack)
    endif()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL kiv_attach_packer)

#==============================================================================
# The packer for the build machine. A cross build compiles kiv-pack a second time with the
# host's compiler, from the few sources it needs and JUCE's core, events and graphics modules
# (pictures become icons): about a minute once, then the compiler cache's.

if(NOT CMAKE_CROSSCOMPILING)
    set(KIV_PACKER "$<TARGET_FILE:kiv_pack>" CACHE INTERNAL "")
    set(KIV_PACKER_TARGET kiv_pack CACHE INTERNAL "")
    return()
endif()

set(host "${CMAKE_BINARY_DIR}/tools/host-packer")
set(KIV_PACKER "${CMAKE_BINARY_DIR}/tools/kiv-pack" CACHE INTERNAL "")
set(KIV_PACKER_TARGET kiv_host_packer CACHE INTERNAL "")
find_path(KIV_HOST_FREETYPE_INCLUDE ft2build.h PATHS /usr/include/freetype2 NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(host_flags -std=c++17 -w "-I${JUCE_MODULES_DIR}" "-I${KIV_SOURCE_ROOT}" "-I${KIV_HOST_FREETYPE_INCLUDE}"
    -DJUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 -DJUCE_STANDALONE_APPLICATION=1 -DJUCE_USE_CURL=0 -DNDEBUG=1)

# kiv_host_object(<source> <optimisation> <out variable>): one object for the build machine,
# recompiled when the source or a header it includes changes.
function(kiv_host_object source optimisation out)
    get_filename_component(name "${source}" NAME_WE)
    set(object "${host}/${name}.o")
    add_custom_command(
        OUTPUT "${object}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${host}"
        COMMAND ${KIV_HOST_CCACHE} "${KIV_HOST_CXX}" ${host_flags} ${optimisation} -MD -MF "${object}.d" -c "${source}" -o "${object}"
        DEPFILE "${object}.d"
        COMMENT "Compiling ${name} for the build machine"
        VERBATIM)
    set(${out} "${object}" PARENT_SCOPE)
endfunction()

set(objects "")
foreach(module juce_core juce_events juce_graphics)
    kiv_host_object("${JUCE_MODULES_DIR}/${module}/${module}.cpp" -O1 object)
    list(APPEND objects "${object}")
endforeach()
# The packer's own code deflates and checksums the payload: optimised for speed.
foreach(source tools/kiv_pack.cpp engine/container/AppendedResources.cpp engine/manifest/ManifestCheck.cpp engine/manifest/ManifestSource.cpp engine/manifest/PluginFormats.cpp
               engine/payload/ArchiveEntryNames.cpp engine/payload/ArchiveDirectory.cpp engine/system/WindowsNames.cpp
               shell/TextEncoding.cpp)
    kiv_host_object("${KIV_SOURCE_ROOT}/${source}" -O2 object)
    list(APPEND objects "${object}")
endforeach()

add_custom_command(
    OUTPUT "${KIV_PACKER}"
    COMMAND "${KIV_HOST_CXX}" -o "${KIV_PACKER}" ${objects} -lfreetype -lpng -ljpeg -lz -lpthread -ldl -lrt
    DEPENDS ${objects}
    COMMENT "Linking kiv-pack for the build machine"
    VERBATIM)
add_custom_target(kiv_host_packer DEPENDS "${KIV_PACKER}")
