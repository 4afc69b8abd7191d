# Installers built from fixture manifests with the packaging function, for the end-to-end tests
# (tests/e2e). Each is built for the same target as the tests, so under Wine the tests run real
# Windows installers, and natively installers that work on the simulated machine.
#
#   "Tessel Installer"    its own uninstaller, uninstall options, post- and pre-uninstall
#                         programs, a main application below a folder placeholder
#   "Tessel Uninstaller"  the same product as a user installed it (another folder for one
#                         object); it is also the uninstaller inside Tessel's payload
#   "Quill Installer"     an uninstall batch script instead of an uninstaller
#   "Hollow Installer"    a manifest without objects
#   "Tessel Modify Installer"  Tessel with the modify mode switched on
#   "Klang Installer", "Wet Installer"   names with any letter and cmd's special characters

set(KIV_FIXTURE_INSTALLERS_DIR "${PROJECT_SOURCE_DIR}/tests/fixtures/installers")

# The program the fixtures run after installing and before removing: it records its arguments.
add_executable(kiv_argument_recorder "${KIV_FIXTURE_INSTALLERS_DIR}/ArgumentRecorder.c")
set_target_properties(kiv_argument_recorder PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

# kiv_fixture_payload(<name> SOURCE <folder> [COPIES <file>|<payload name>...] [DEPENDS ...])
# Builds the payload folder ${CMAKE_BINARY_DIR}/fixture-payloads/<name> and returns the file
# that stands for it in <name>_PAYLOAD_STAMP.
function(kiv_fixture_payload name)
    cmake_parse_arguments(ARG "" "SOURCE" "COPIES;DEPENDS" ${ARGN})
    set(out "${CMAKE_BINARY_DIR}/fixture-payloads/${name}")
    set(stamp "${CMAKE_BINARY_DIR}/fixture-payloads/${name}.stamp")
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_SOURCE}/*")
    list(JOIN ARG_COPIES "," copies)

    add_custom_command(
        OUTPUT "${stamp}"
        COMMAND "${CMAKE_COMMAND}" "-DTOOL=${KIV_RESOURCE_TOOL}" "-DSOURCE=${ARG_SOURCE}" "-DCOPIES=${copies}" "-DOUT=${out}"
                -P "${KIV_FIXTURE_INSTALLERS_DIR}/make-payload.cmake"
        COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
        DEPENDS "${KIV_RESOURCE_TOOL}" "${KIV_FIXTURE_INSTALLERS_DIR}/make-payload.cmake" ${sources} ${ARG_DEPENDS}
        COMMENT "Packing the payload of the fixture ${name}"
        VERBATIM)

    set(${name}_PAYLOAD_DIR "${out}" PARENT_SCOPE)
    set(${name}_PAYLOAD_STAMP "${stamp}" PARENT_SCOPE)
endfunction()

set(recorder "$<TARGET_FILE:kiv_argument_recorder>")

kiv_add_installer(kiv_fixture_tessel_uninstaller
    OUTPUT_NAME "Tessel Uninstaller"
    MANIFEST "${KIV_FIXTURE_INSTALLERS_DIR}/tessel/UninstallerManifest.xml")

get_target_property(tessel_uninstaller kiv_fixture_tessel_uninstaller KIV_INSTALLER_FILE)
kiv_fixture_payload(tessel
    SOURCE "${KIV_FIXTURE_INSTALLERS_DIR}/tessel/payload"
    COPIES "${recorder}|Tessel.exe" "${recorder}|Helper.exe" "${tessel_uninstaller}|Uninstall Tessel.exe"
    DEPENDS kiv_argument_recorder kiv_fixture_tessel_uninstaller "${tessel_uninstaller}")
kiv_add_installer(kiv_fixture_tessel
    MANIFEST "${KIV_FIXTURE_INSTALLERS_DIR}/tessel/Manifest.xml"
    ABSENT_OBJECT_PATHS NotInPayload.dll
    PAYLOAD_DIR "${tessel_PAYLOAD_DIR}"
    PAYLOAD_DEPENDS "${tessel_PAYLOAD_STAMP}")

kiv_add_installer(kiv_fixture_tessel_modify
    OUTPUT_NAME "Tessel Modify Installer"
    MANIFEST "${KIV_FIXTURE_INSTALLERS_DIR}/tessel/Manifest.xml"
    ABSENT_OBJECT_PATHS NotInPayload.dll
    PAYLOAD_DIR "${tessel_PAYLOAD_DIR}"
    PAYLOAD_DEPENDS "${tessel_PAYLOAD_STAMP}"
    DEFINITIONS KIV_MODIFY_MODE_ENABLED=1)

kiv_fixture_payload(quill
    SOURCE "${KIV_FIXTURE_INSTALLERS_DIR}/quill/payload"
    COPIES "${recorder}|Quill.exe"
    DEPENDS kiv_argument_recorder)
kiv_add_installer(kiv_fixture_quill
    MANIFEST "${KIV_FIXTURE_INSTALLERS_DIR}/quill/Manifest.xml"
    PAYLOAD_DIR "${quill_PAYLOAD_DIR}"
    PAYLOAD_DEPENDS "${quill_PAYLOAD_STAMP}")

# The packer refuses a manifest without objects, so this one is the stub's program with the
# resource tool's set appended, as the stub itself is made.
kiv_add_resource_set(kiv_fixture_hollow_resources MANIFEST "${KIV_FIXTURE_INSTALLERS_DIR}/empty/Manifest.xml")
set(hollow "${CMAKE_BINARY_DIR}/Hollow Installer${CMAKE_EXECUTABLE_SUFFIX}")
add_custom_command(
    OUTPUT "${hollow}"
    COMMAND "${KIV_RESOURCE_TOOL}" append "${CMAKE_BINARY_DIR}/kiv-stub.image" "${hollow}" ${kiv_fixture_hollow_resources_ITEMS}
    DEPENDS kiv_stub ${kiv_fixture_hollow_resources_FILES}
    COMMENT "Appending the resources of the fixture Hollow"
    VERBATIM)
add_custom_target(kiv_fixture_hollow DEPENDS "${hollow}")

# Names with a letter outside ASCII and cmd's special characters, as product, company, folder and
# file names: "Klang Installer" (uninstalled by its script), "Wet Installer" (by the uninstall run).
kiv_fixture_payload(klang
    SOURCE "${KIV_FIXTURE_INSTALLERS_DIR}/names/klang-payload"
    COPIES "${recorder}|Plexor (x64).exe"
    DEPENDS kiv_argument_recorder)
kiv_add_installer(kiv_fixture_klang
    OUTPUT_NAME "Klang Installer"
    MANIFEST "${KIV_FIXTURE_INSTALLERS_DIR}/names/KlangManifest.xml"
    PAYLOAD_DIR "${klang_PAYLOAD_DIR}"
    PAYLOAD_DEPENDS "${klang_PAYLOAD_STAMP}")

kiv_fixture_payload(wet
    SOURCE "${KIV_FIXTURE_INSTALLERS_DIR}/names/wet-payload"
    COPIES "${recorder}|Brückner Klang.exe"
    DEPENDS kiv_argument_recorder)
kiv_add_installer(kiv_fixture_wet
    OUTPUT_NAME "Wet Installer"
    MANIFEST "${KIV_FIXTURE_INSTALLERS_DIR}/names/WetManifest.xml"
    PAYLOAD_DIR "${wet_PAYLOAD_DIR}"
    PAYLOAD_DEPENDS "${wet_PAYLOAD_STAMP}")

add_dependencies(kiv_tests kiv_argument_recorder kiv_fixture_tessel kiv_fixture_tessel_uninstaller kiv_fixture_quill
                 kiv_fixture_hollow kiv_fixture_tessel_modify kiv_fixture_klang kiv_fixture_wet)
target_compile_definitions(kiv_tests PRIVATE
    KIV_ARGUMENT_RECORDER_NAME="kiv_argument_recorder${CMAKE_EXECUTABLE_SUFFIX}"
    KIV_EXECUTABLE_SUFFIX="${CMAKE_EXECUTABLE_SUFFIX}")

# The benchmark of the installation's data path against unzip and bsdtar (scripts/bench-install.sh).
# Native only: the tools it compares with are the build machine's.
if(NOT WIN32)
    add_executable(kiv_bench_install EXCLUDE_FROM_ALL "${PROJECT_SOURCE_DIR}/tests/bench/InstallDataPath.cpp")
    target_link_libraries(kiv_bench_install PRIVATE kiv_core PlexorInstaller_resources)
    target_include_directories(kiv_bench_install PRIVATE "${PROJECT_SOURCE_DIR}")
    set_target_properties(kiv_bench_install PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
endif()

# The data path on its own, for a payload given as a file (scripts/test-datapath.sh,
# scripts/bench-datapath.sh); both targets.
add_executable(kiv_datapath_check "${PROJECT_SOURCE_DIR}/tests/bench/DataPathCheck.cpp")
target_link_libraries(kiv_datapath_check PRIVATE kiv_core PlexorInstaller_resources)
target_include_directories(kiv_datapath_check PRIVATE "${PROJECT_SOURCE_DIR}")
set_target_properties(kiv_datapath_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
