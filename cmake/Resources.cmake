# Resources compiled into installer executables, the demo product, and the
# packaging function kiv_add_installer. See docs/developer/resources.md.
#
# The bytes of every resource are pulled in with the assembler's .incbin by a
# generated source file, so a large payload costs about as much build time as
# reading it once. A generated lookup offers the API that JUCE's resource
# generator would (resources/ResourceSet.h).

# Paths below are taken from this file's place, so that a project that includes this one
# (add_subdirectory) finds them too.
# They are internal cache entries, because the functions below also run in the scope of
# the project that calls them.
get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(KIV_SOURCE_ROOT "${root}" CACHE INTERNAL "")
set(KIV_RESOURCES_DIR "${root}/resources" CACHE INTERNAL "")
set(KIV_TEMPLATES_DIR "${root}/cmake/templates" CACHE INTERNAL "")
set(KIV_ENTRY_POINT "${root}/Main.cpp" CACHE INTERNAL "")
get_target_property(juceaide juce::juceaide IMPORTED_LOCATION)
set(KIV_JUCEAIDE "${juceaide}" CACHE INTERNAL "")
set(KIV_DEFAULT_ICON "${KIV_RESOURCES_DIR}/Installer_Icon_512.png" CACHE FILEPATH "Icon picture of installer executables")
set(KIV_DEFAULT_ICON_ICO "${KIV_RESOURCES_DIR}/registry.ico" CACHE FILEPATH "The same icon as a multi-size .ico")
set(KIV_ROBOTO_DIR "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF" CACHE PATH "Folder holding Roboto-{Bold,Light,Medium,Regular}.ttf")
set(KIV_DEFAULT_PIECE_SIZE 8388608 CACHE INTERNAL "")

# The pictures and documents every installer carries, in the order of the
# resource list (after the payload pieces). Manifest.xml stands for the
# installer's own manifest and EULA.html.zip for its licence. Only what the
# program reads: every byte here is in every installer.
set(KIV_STANDARD_RESOURCES
    EULA.html.zip
    BackgroundGradient.png
    Close_Hover.svg
    Close_Normal.svg
    DestChoose_Hover.svg
    DestChoose_Normal.svg
    "Icon check.svg"
    "Icon error-outline.svg"
    Installer_Icon_1024.png
    Manifest.xml
    registry.ico
    WindowsSecurityIcon.svg
    CACHE INTERNAL "")

#==============================================================================
# The build-time tool. It runs on the build machine, so in cross builds it is
# compiled with the host's compiler rather than the target's.

find_program(KIV_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
set(KIV_RESOURCE_TOOL "${CMAKE_BINARY_DIR}/tools/kiv-resource-tool" CACHE INTERNAL "")
set(KIV_RESOURCE_TOOL_SOURCE "${KIV_SOURCE_ROOT}/tools/kiv_resource_tool.cpp")

add_custom_command(
    OUTPUT "${KIV_RESOURCE_TOOL}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/tools"
    COMMAND "${KIV_HOST_CXX}" -std=c++17 -O2 "-I${KIV_SOURCE_ROOT}" -o "${KIV_RESOURCE_TOOL}" "${KIV_RESOURCE_TOOL_SOURCE}" -lz
    DEPENDS "${KIV_RESOURCE_TOOL_SOURCE}" "${KIV_SOURCE_ROOT}/tools/ResourcePacking.h" "${KIV_SOURCE_ROOT}/tools/FontTables.h"
            "${KIV_SOURCE_ROOT}/engine/container/ContainerFormat.h"
    COMMENT "Building the resource tool for the build machine"
    VERBATIM)
add_custom_target(kiv_resource_tool DEPENDS "${KIV_RESOURCE_TOOL}")

# The faces as the installer carries them: without the OpenType layout tables, which the
# program never reads (tools/FontTables.h).
set(KIV_FONT_FILES "")
foreach(face Bold Light Medium Regular)
    set(font "${KIV_ROBOTO_DIR}/Roboto-${face}.ttf")
    if(NOT EXISTS "${font}")
        message(FATAL_ERROR "${font} is missing (Debian package fonts-roboto-unhinted)")
    endif()
    set(trimmed "${CMAKE_BINARY_DIR}/fonts/Roboto-${face}.ttf")
    add_custom_command(
        OUTPUT "${trimmed}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/fonts"
        COMMAND "${KIV_RESOURCE_TOOL}" font "${font}" "${trimmed}"
        DEPENDS "${font}" "${KIV_RESOURCE_TOOL}"
        VERBATIM)
    list(APPEND KIV_FONT_FILES "${trimmed}")
endforeach()
set(KIV_FONT_FILES "${KIV_FONT_FILES}" CACHE INTERNAL "")

find_program(KIV_HOST_CCACHE ccache)

# The project's licence text, packed as the installer expects it.
function(kiv_zip_eula html out)
    get_filename_component(work "${out}" DIRECTORY)
    set(stage "${work}/eula-stage")
    add_custom_command(
        OUTPUT "${out}"
        COMMAND "${CMAKE_COMMAND}" -E rm -rf "${stage}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${stage}"
        COMMAND "${CMAKE_COMMAND}" -E copy "${html}" "${stage}/EULA.html"
        COMMAND "${KIV_RESOURCE_TOOL}" zip "${out}" "${stage}"
        COMMAND "${CMAKE_COMMAND}" -E rm -rf "${stage}"
        DEPENDS "${html}" "${KIV_RESOURCE_TOOL}"
        VERBATIM)
endfunction()

#==============================================================================
# kiv_add_resource_set(<name> MANIFEST <file> [PAYLOAD_DIR <folder>] [PAYLOAD_DEPENDS ...]
#                      [PIECE_SIZE <bytes>] [RESOURCES_DIR <folder>] [EULA <html>]
#                      [NAMESPACE <ns>])
# An object library <name> with the complete resource set of one installer, built only
# when something links it. Without NAMESPACE the lookup is BinaryData's, which an
# executable links once; another namespace gives a second set that tests can link beside it.
# <name>_ITEMS and <name>_FILES in the caller's scope: the same set as the resource tool's
# items and the files they read, for appending it to a stub instead.
function(kiv_add_resource_set name)
    cmake_parse_arguments(ARG "" "MANIFEST;PAYLOAD_DIR;PIECE_SIZE;RESOURCES_DIR;EULA;NAMESPACE" "PAYLOAD_DEPENDS" ${ARGN})
    if(NOT ARG_MANIFEST)
        message(FATAL_ERROR "kiv_add_resource_set(${name}): MANIFEST is required")
    endif()
    if(NOT DEFINED ARG_PIECE_SIZE)
        set(ARG_PIECE_SIZE ${KIV_DEFAULT_PIECE_SIZE})
    endif()
    if(NOT ARG_NAMESPACE)
        set(ARG_NAMESPACE BinaryData)
    endif()
    if(NOT ARG_EULA)
        set(ARG_EULA "${KIV_RESOURCES_DIR}/EULA.html")
    endif()

    set(work "${CMAKE_CURRENT_BINARY_DIR}/${name}")
    file(MAKE_DIRECTORY "${work}")
    set(tool_args embed "${work}/${name}")
    set(items "")
    set(depends "${KIV_RESOURCE_TOOL}")

    if(NOT ARG_NAMESPACE STREQUAL "BinaryData")
        list(APPEND tool_args --namespace "${ARG_NAMESPACE}")
    endif()

    # The payload: the folder's files, zipped in a fixed order. A folder filled
    # by the build names its producers in PAYLOAD_DEPENDS; a folder in the
    # source tree is watched for changes instead.
    set(payload "${work}/Payload.zip")
    if(ARG_PAYLOAD_DIR)
        set(payload_files "")
        if(NOT ARG_PAYLOAD_DEPENDS)
            file(GLOB_RECURSE payload_files CONFIGURE_DEPENDS "${ARG_PAYLOAD_DIR}/*")
        endif()
        add_custom_command(
            OUTPUT "${payload}"
            COMMAND "${KIV_RESOURCE_TOOL}" zip "${payload}" "${ARG_PAYLOAD_DIR}" --payload
            DEPENDS "${KIV_RESOURCE_TOOL}" ${payload_files} ${ARG_PAYLOAD_DEPENDS}
            COMMENT "Packing the payload of ${name}"
            VERBATIM)
        list(APPEND items --payload "${payload}" ${ARG_PIECE_SIZE})
        list(APPEND depends "${payload}")
    endif()

    foreach(resource IN LISTS KIV_STANDARD_RESOURCES)
        if(resource STREQUAL "Manifest.xml")
            set(file "${ARG_MANIFEST}")
        elseif(ARG_RESOURCES_DIR AND EXISTS "${ARG_RESOURCES_DIR}/${resource}")
            set(file "${ARG_RESOURCES_DIR}/${resource}")
        elseif(resource STREQUAL "EULA.html.zip")
            set(file "${work}/EULA.html.zip")
            kiv_zip_eula("${ARG_EULA}" "${file}")
        else()
            set(file "${KIV_RESOURCES_DIR}/${resource}")
        endif()
        get_filename_component(filename "${file}" NAME)
        if(NOT filename STREQUAL resource)
            # The resource name comes from the file name, so a differently named
            # manifest is copied under the expected one first.
            set(copy "${work}/${resource}")
            add_custom_command(OUTPUT "${copy}"
                COMMAND "${CMAKE_COMMAND}" -E copy "${file}" "${copy}"
                DEPENDS "${file}" VERBATIM)
            set(file "${copy}")
        endif()
        list(APPEND items --named "${file}")
        list(APPEND depends "${file}")
    endforeach()

    foreach(font IN LISTS KIV_FONT_FILES)
        list(APPEND items --plain "${font}")
        list(APPEND depends "${font}")
    endforeach()
    list(APPEND tool_args ${items})
    set(${name}_ITEMS "${items}" PARENT_SCOPE)
    set(${name}_FILES "${depends}" PARENT_SCOPE)

    set(sources "${work}/${name}_data.cpp" "${work}/${name}_lookup.cpp")
    add_custom_command(
        OUTPUT ${sources}
        COMMAND "${KIV_RESOURCE_TOOL}" ${tool_args}
        DEPENDS ${depends}
        COMMENT "Generating the resource set ${name}"
        VERBATIM)

    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${sources})
    target_include_directories(${name} PRIVATE "${KIV_SOURCE_ROOT}")
endfunction()

#==============================================================================
# The stub: the installer program without a product, linked once, and kiv_add_installer,
# which makes a product's installer of it with the packer (kiv-pack, cmake/Packer.cmake),
# as a vendor does with the release folder. See docs/vendor/packing.md.

function(kiv_manifest_attribute manifest attribute out)
    file(READ "${manifest}" text)
    if(text MATCHES "<Manifest[^>]*[ \t\r\n]${attribute}=\"([^\"]*)\"")
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

# A text as a string literal of a resource script.
function(kiv_rc_string text out)
    string(REPLACE "\"" "\"\"" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The Windows resources of an installer: manifest, icon and the full version resource.
function(kiv_add_windows_resources target)
    cmake_parse_arguments(ARG "" "OUTPUT_NAME;ICON;COMPANY;VERSION;APP_NAME;COPYRIGHT;DESCRIPTION" "" ${ARGN})
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_winres")
    file(MAKE_DIRECTORY "${dir}")

    string(REGEX REPLACE "[^A-Za-z0-9.]" "." KIV_MANIFEST_IDENTITY "${ARG_COMPANY}.${ARG_OUTPUT_NAME}")
    kiv_rc_string("${ARG_OUTPUT_NAME}" KIV_PRODUCT_NAME)
    string(REGEX MATCHALL "[0-9]+" parts "${ARG_VERSION}.0.0.0.0")
    list(SUBLIST parts 0 4 parts)
    list(JOIN parts "." KIV_FILE_VERSION)
    list(JOIN parts "," KIV_VERSION_COMMAS)

    if(ARG_ICON MATCHES "\\.[iI][cC][oO]$")
        set(KIV_ICON_ICO "${ARG_ICON}")
    else()
        # JUCE's resource tool turns the picture into a multi-size icon.
        set(KIV_ICON_ICO "${dir}/icon.ico")
        execute_process(COMMAND "${KIV_JUCEAIDE}" winicon "${KIV_ICON_ICO}" "${ARG_ICON}"
                        RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(failed)
            message(FATAL_ERROR "kiv_add_installer(${target}): cannot make an icon of ${ARG_ICON}:\n${output}")
        endif()
    endif()

    if(NOT ARG_COPYRIGHT)
        set(ARG_COPYRIGHT "Copyright (C) ${ARG_COMPANY}")
    endif()
    if(NOT ARG_DESCRIPTION)
        set(ARG_DESCRIPTION "${ARG_APP_NAME} ${ARG_VERSION} Installer")
    endif()
    kiv_rc_string("${ARG_COMPANY}" KIV_RC_COMPANY)
    kiv_rc_string("${ARG_DESCRIPTION}" KIV_RC_DESCRIPTION)
    kiv_rc_string("${ARG_VERSION}" KIV_RC_VERSION)
    kiv_rc_string("${ARG_OUTPUT_NAME}" KIV_RC_PRODUCT)
    kiv_rc_string("${ARG_COPYRIGHT}" KIV_RC_COPYRIGHT)
    kiv_rc_string("${ARG_OUTPUT_NAME}.exe" KIV_RC_FILENAME)

    set(KIV_APP_MANIFEST "${dir}/app.manifest")
    configure_file("${KIV_TEMPLATES_DIR}/app.manifest.in" "${KIV_APP_MANIFEST}" @ONLY)
    configure_file("${KIV_TEMPLATES_DIR}/installer.rc.in" "${dir}/installer.rc" @ONLY)

    target_sources(${target} PRIVATE "${dir}/installer.rc")
    set_source_files_properties("${dir}/installer.rc" PROPERTIES OBJECT_DEPENDS "${KIV_APP_MANIFEST};${KIV_ICON_ICO}")
endfunction()

# kiv_add_stub(<target> OUTPUT_NAME <name> [MANIFEST <Manifest.xml>] [DEFINITIONS ...])
# The entry point linked with kiv_core, followed by the standard resource set with the stub's own
# manifest (or MANIFEST) and no payload. Release builds for Windows are stripped and carry no link
# time stamp, so the same sources give the same bytes. The program without its set is kept
# beside it as <name>.image, for fixtures that the packer would refuse.
function(kiv_add_stub target)
    cmake_parse_arguments(ARG "" "OUTPUT_NAME;MANIFEST" "DEFINITIONS" ${ARGN})
    if(NOT ARG_MANIFEST)
        set(ARG_MANIFEST "${KIV_RESOURCES_DIR}/stub/Manifest.xml")
    endif()
    kiv_manifest_attribute("${ARG_MANIFEST}" AppName app_name)
    kiv_manifest_attribute("${ARG_MANIFEST}" AppVersion app_version)
    kiv_manifest_attribute("${ARG_MANIFEST}" CompanyName company)

    add_executable(${target} WIN32 "${KIV_ENTRY_POINT}" "${KIV_RESOURCES_DIR}/AppendedResourceSet.cpp")
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${ARG_OUTPUT_NAME}" JUCE_PRODUCT_NAME "${ARG_OUTPUT_NAME}"
                          RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
    target_link_libraries(${target} PRIVATE kiv_core)

    # The resources follow the linked program in its file; a changed resource links again,
    # so that the set is appended to a fresh program, never to an older set.
    kiv_add_resource_set(${target}_resources MANIFEST "${ARG_MANIFEST}")
    add_custom_target(${target}_resource_files DEPENDS ${${target}_resources_FILES})
    add_dependencies(${target} ${target}_resource_files)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${${target}_resources_FILES})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${target}>" "${CMAKE_BINARY_DIR}/${ARG_OUTPUT_NAME}.image"
        COMMAND "${KIV_RESOURCE_TOOL}" append "$<TARGET_FILE:${target}>" "$<TARGET_FILE:${target}>.packed" ${${target}_resources_ITEMS}
        COMMAND "${CMAKE_COMMAND}" -E rename "$<TARGET_FILE:${target}>.packed" "$<TARGET_FILE:${target}>"
        COMMENT "Appending the resources of ${target}"
        VERBATIM)

    if(WIN32)
        kiv_add_windows_resources(${target} OUTPUT_NAME "${ARG_OUTPUT_NAME}" ICON "${KIV_DEFAULT_ICON}"
            COMPANY "${company}" VERSION "${app_version}" APP_NAME "${app_name}")
        # Sections aligned to pages in the file as in memory: Wine then maps the image from the
        # file instead of reading all of it into private memory at start, so the payload's
        # pieces stay on disk until they are read.
        target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp -Wl,--file-alignment,4096
                            $<$<CONFIG:Release,MinSizeRel>:-s>)
    endif()
endfunction()

# The stub built with these compile definitions (kiv_stub without any), made once per set.
function(kiv_stub_for definitions out)
    if(NOT definitions)
        set(${out} kiv_stub PARENT_SCOPE)
        return()
    endif()
    string(MD5 hash "${definitions}")
    string(SUBSTRING "${hash}" 0 8 hash)
    set(stub kiv_stub_${hash})
    if(NOT TARGET ${stub})
        kiv_add_stub(${stub} OUTPUT_NAME "kiv-stub-${hash}" DEFINITIONS ${definitions})
    endif()
    set(${out} ${stub} PARENT_SCOPE)
endfunction()

# kiv_add_installer(<target> MANIFEST <Manifest.xml> [PAYLOAD_DIR <folder>]
#                   [PAYLOAD_DEPENDS <files or targets>...] [PIECE_SIZE <bytes>]
#                   [OUTPUT_NAME <name>] [ICON <png or ico>] [RESOURCES_DIR <folder>]
#                   [EULA <html>] [COPYRIGHT <text>] [DESCRIPTION <text>]
#                   [SIGN_CERTIFICATE <cert.pem> SIGN_KEY <key.pem>] [DEFINITIONS ...]
#                   [ABSENT_OBJECT_PATHS <objectPath>...])
# The custom target <target> writes "<OUTPUT_NAME>.exe" into the top build folder: the stub with
# the product's version resource, icon and resources, made by the packer, which checks the
# manifest against the payload first. The file's path is the target's property
# KIV_INSTALLER_FILE. DEFINITIONS choose a stub compiled with them (linked once for all the
# installers that name the same ones); ABSENT_OBJECT_PATHS names object paths left out of the
# payload on purpose.
function(kiv_add_installer target)
    cmake_parse_arguments(ARG "" "OUTPUT_NAME;MANIFEST;ICON;PAYLOAD_DIR;PIECE_SIZE;RESOURCES_DIR;EULA;COPYRIGHT;DESCRIPTION;SIGN_CERTIFICATE;SIGN_KEY"
                          "DEFINITIONS;PAYLOAD_DEPENDS;ABSENT_OBJECT_PATHS" ${ARGN})
    if(NOT ARG_MANIFEST)
        message(FATAL_ERROR "kiv_add_installer(${target}): MANIFEST is required")
    endif()
    if(NOT ARG_OUTPUT_NAME)
        kiv_manifest_attribute("${ARG_MANIFEST}" AppName app_name)
        set(ARG_OUTPUT_NAME "${app_name} Installer")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ARG_MANIFEST}")
    set(output "${CMAKE_BINARY_DIR}/${ARG_OUTPUT_NAME}${CMAKE_EXECUTABLE_SUFFIX}")
    kiv_stub_for("${ARG_DEFINITIONS}" stub)

    set(args --stub "$<TARGET_FILE:${stub}>" --manifest "${ARG_MANIFEST}" --output "${output}")
    set(depends ${KIV_PACKER_TARGET} ${stub} "${ARG_MANIFEST}")
    # A folder filled by the build names its producers in PAYLOAD_DEPENDS; a folder in the
    # source tree is watched for changes instead.
    foreach(folder PAYLOAD_DIR RESOURCES_DIR)
        if(ARG_${folder})
            if(NOT (folder STREQUAL "PAYLOAD_DIR" AND ARG_PAYLOAD_DEPENDS))
                file(GLOB_RECURSE files CONFIGURE_DEPENDS "${ARG_${folder}}/*")
                list(APPEND depends ${files})
            endif()
        endif()
    endforeach()
    list(APPEND depends ${ARG_PAYLOAD_DEPENDS})
    foreach(option PAYLOAD_DIR:--payload RESOURCES_DIR:--pictures EULA:--licence ICON:--icon
                   COPYRIGHT:--copyright DESCRIPTION:--description PIECE_SIZE:--piece-size)
        string(REPLACE ":" ";" option "${option}")
        list(GET option 0 name)
        list(GET option 1 flag)
        if(DEFINED ARG_${name} AND NOT ARG_${name} STREQUAL "")
            list(APPEND args ${flag} "${ARG_${name}}")
        endif()
    endforeach()
    foreach(file EULA ICON)
        if(ARG_${file})
            list(APPEND depends "${ARG_${file}}")
        endif()
    endforeach()
    foreach(path IN LISTS ARG_ABSENT_OBJECT_PATHS)
        list(APPEND args --absent "${path}")
    endforeach()
    if(ARG_SIGN_CERTIFICATE OR ARG_SIGN_KEY)
        if(NOT (ARG_SIGN_CERTIFICATE AND ARG_SIGN_KEY))
            message(FATAL_ERROR "kiv_add_installer(${target}): SIGN_CERTIFICATE and SIGN_KEY go together")
        endif()
        list(APPEND args --sign-certificate "${ARG_SIGN_CERTIFICATE}" --sign-key "${ARG_SIGN_KEY}")
        list(APPEND depends "${ARG_SIGN_CERTIFICATE}" "${ARG_SIGN_KEY}")
    endif()

    add_custom_command(
        OUTPUT "${output}"
        COMMAND "${KIV_PACKER}" ${args}
        DEPENDS ${depends}
        COMMENT "Packing ${ARG_OUTPUT_NAME}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${output}")
    set_target_properties(${target} PROPERTIES JUCE_PRODUCT_NAME "${ARG_OUTPUT_NAME}" KIV_INSTALLER_FILE "${output}")
endfunction()

#==============================================================================
# The demo product "Plexor": a stand-alone program and a plug-in binary built
# with the Windows cross compiler (in the native build too, since the payload
# is Windows software either way), packed into the folder KIV_DEMO_PAYLOAD_DIR.

if(KIV_BUILD_DEMO)
    find_program(KIV_MINGW_CC NAMES x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc REQUIRED)

    set(demo_source "${KIV_RESOURCES_DIR}/demo")
    set(demo_build "${CMAKE_BINARY_DIR}/demo-product")
    set(KIV_DEMO_PAYLOAD_DIR "${demo_build}/payload")
    # No time stamp, no symbols and a fixed image base (by default the DLL's base is
    # derived from its output path), so the binaries are the same on every build.
    set(demo_flags -O2 -s -Wl,--no-insert-timestamp -Wl,--disable-auto-image-base)

    add_custom_command(
        OUTPUT "${demo_build}/Plexor.exe"
        COMMAND "${KIV_MINGW_CC}" ${demo_flags} -o "${demo_build}/Plexor.exe" "${demo_source}/Plexor.c"
        DEPENDS "${demo_source}/Plexor.c"
        COMMENT "Building the demo product's application"
        VERBATIM)

    add_custom_command(
        OUTPUT "${demo_build}/PlexorPlugin.dll"
        COMMAND "${KIV_MINGW_CC}" ${demo_flags} -shared -o "${demo_build}/PlexorPlugin.dll" "${demo_source}/PlexorPlugin.c"
        DEPENDS "${demo_source}/PlexorPlugin.c"
        COMMENT "Building the demo product's plug-in"
        VERBATIM)

    file(GLOB demo_presets CONFIGURE_DEPENDS "${demo_source}/presets/*")
    set(KIV_DEMO_PAYLOAD_FILES
        "${KIV_DEMO_PAYLOAD_DIR}/Plexor.vst3.zip"
        "${KIV_DEMO_PAYLOAD_DIR}/Plexor.aaxplugin.zip"
        "${KIV_DEMO_PAYLOAD_DIR}/Plexor.exe"
        "${KIV_DEMO_PAYLOAD_DIR}/Factory Presets.zip")

    add_custom_command(
        OUTPUT ${KIV_DEMO_PAYLOAD_FILES}
        COMMAND "${CMAKE_COMMAND}"
            "-DTOOL=${KIV_RESOURCE_TOOL}" "-DSOURCE=${demo_source}" "-DICON=${KIV_DEFAULT_ICON_ICO}"
            "-DAPP=${demo_build}/Plexor.exe" "-DPLUGIN=${demo_build}/PlexorPlugin.dll"
            "-DWORK=${demo_build}/stage" "-DOUT=${KIV_DEMO_PAYLOAD_DIR}"
            -P "${PROJECT_SOURCE_DIR}/scripts/make-demo-payload.cmake"
        DEPENDS "${KIV_RESOURCE_TOOL}" "${demo_build}/Plexor.exe" "${demo_build}/PlexorPlugin.dll"
            "${PROJECT_SOURCE_DIR}/scripts/make-demo-payload.cmake" "${demo_source}/moduleinfo.json"
            "${demo_source}/desktop.ini" "${KIV_DEFAULT_ICON_ICO}" ${demo_presets}
        COMMENT "Packing the demo product"
        VERBATIM)
endif()

#==============================================================================
# A second, small resource set for the tests, under its own namespace, with the
# whole payload as the single resource "Payload_zip".

if(KIV_BUILD_TESTS)
    set(fixture "${PROJECT_SOURCE_DIR}/tests/resources/single-payload")
    kiv_add_resource_set(kiv_single_payload_resources
        NAMESPACE SinglePayloadResources
        MANIFEST "${fixture}/Manifest.xml"
        PAYLOAD_DIR "${fixture}/payload"
        PIECE_SIZE 0)

    function(kiv_link_test_resource_sets)
        if(TARGET kiv_tests)
            target_link_libraries(kiv_tests PRIVATE kiv_single_payload_resources)
        endif()
    endfunction()
    cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL kiv_link_test_resource_sets)
endif()
