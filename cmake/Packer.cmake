# The prebuilt installer program, the stub (kiv-stub), and the packer that makes a product's
# installer from it without a compiler (kiv-pack, tools/kiv_pack.cpp). Both are built for the
# build's target: the Windows build gives kiv-stub.exe and kiv-pack.exe, the native build the
# native forms, which pack installers for the simulated machine.

kiv_add_installer(kiv_stub OUTPUT_NAME kiv-stub MANIFEST "${KIV_RESOURCES_DIR}/stub/Manifest.xml")

add_executable(kiv_pack "${KIV_SOURCE_ROOT}/tools/kiv_pack.cpp")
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
