# kiv_add_installer(<target> MANIFEST <Manifest.xml> [OUTPUT_NAME <name>] [ICON <png>] [DEFINITIONS ...])
# Builds one installer executable: the shared kiv_core library, the entry
# point and this installer's own resource set. Name, version and publisher of
# the version resource come from the manifest.

set(KIV_DEFAULT_ICON "${PROJECT_SOURCE_DIR}/resources/Installer_Icon_512.png" CACHE FILEPATH "Icon of installer executables")

function(kiv_manifest_attribute manifest attribute out)
    file(READ "${manifest}" text)
    if(text MATCHES "<Manifest[^>]*[ \t\r\n]${attribute}=\"([^\"]*)\"")
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

# A JUCE-generator-compatible lookup over the given files.
function(kiv_add_resource_set name)
    cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
    set(cpp "${CMAKE_CURRENT_BINARY_DIR}/${name}/ResourceSet.cpp")
    set(names "")
    set(originals "")
    set(arrays "")
    set(cases "")
    foreach(file IN LISTS ARG_FILES)
        get_filename_component(original "${file}" NAME)
        string(REGEX REPLACE "[ .]" "_" id "${original}")
        string(REGEX REPLACE "[^A-Za-z0-9_]" "" id "${id}")
        file(READ "${file}" hex HEX)
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
        string(APPEND arrays "static const unsigned char ${id}_data[] = { ${hex} 0 };\nconst char* ${id} = (const char*) ${id}_data;\n")
        file(SIZE "${file}" size)
        string(APPEND cases "    if (std::strcmp (name, \"${id}\") == 0) { size = ${size}; return ${id}; }\n")
        string(APPEND names "\"${id}\", ")
        string(APPEND originals "\"${original}\", ")
        list(LENGTH ARG_FILES count)
    endforeach()
    file(WRITE "${cpp}.tmp"
"#include \"resources/ResourceSet.h\"\n#include <cstring>\n\nnamespace BinaryData\n{\n${arrays}
const int namedResourceListSize = ${count};
const char* namedResourceList[] = { ${names} nullptr };
const char* originalFilenames[] = { ${originals} nullptr };

const char* getNamedResource (const char* name, int& size)
{
    size = 0;
    if (name == nullptr) return nullptr;
${cases}    return nullptr;
}

const char* getNamedResourceOriginalFilename (const char* name)
{
    for (int i = 0; i < namedResourceListSize; ++i)
        if (name != nullptr && std::strcmp (namedResourceList[i], name) == 0)
            return originalFilenames[i];
    return nullptr;
}
}\n")
    configure_file("${cpp}.tmp" "${cpp}" COPYONLY)
    add_library(${name} STATIC "${cpp}")
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_FILES})
endfunction()

function(kiv_add_installer target)
    cmake_parse_arguments(ARG "" "OUTPUT_NAME;MANIFEST;ICON" "DEFINITIONS" ${ARGN})
    kiv_manifest_attribute("${ARG_MANIFEST}" AppName app_name)
    kiv_manifest_attribute("${ARG_MANIFEST}" AppVersion app_version)
    kiv_manifest_attribute("${ARG_MANIFEST}" CompanyName company)
    if(NOT ARG_OUTPUT_NAME)
        set(ARG_OUTPUT_NAME "${app_name} Installer")
    endif()
    if(NOT ARG_ICON)
        set(ARG_ICON "${KIV_DEFAULT_ICON}")
    endif()
    set(icon_args "")
    if(EXISTS "${ARG_ICON}")
        set(icon_args ICON_BIG "${ARG_ICON}")
    endif()

    juce_add_gui_app(${target}
        PRODUCT_NAME "${ARG_OUTPUT_NAME}"
        VERSION "${app_version}"
        COMPANY_NAME "${company}"
        ${icon_args})

    kiv_add_resource_set(${target}_resources FILES "${ARG_MANIFEST}")

    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/Main.cpp")
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
    target_link_libraries(${target} PRIVATE kiv_core ${target}_resources)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

    if(WIN32)
        string(REGEX REPLACE "[^A-Za-z0-9.]" "." KIV_MANIFEST_IDENTITY "${company}.${ARG_OUTPUT_NAME}")
        set(KIV_PRODUCT_NAME "${ARG_OUTPUT_NAME}")
        string(REGEX MATCHALL "[0-9]+" parts "${app_version}.0.0.0.0")
        list(SUBLIST parts 0 4 parts)
        list(JOIN parts "." KIV_FILE_VERSION)
        set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_winres")
        set(KIV_APP_MANIFEST "${dir}/app.manifest")
        configure_file("${PROJECT_SOURCE_DIR}/cmake/templates/app.manifest.in" "${KIV_APP_MANIFEST}" @ONLY)
        configure_file("${PROJECT_SOURCE_DIR}/cmake/templates/app_manifest.rc.in" "${dir}/app_manifest.rc" @ONLY)
        target_sources(${target} PRIVATE "${dir}/app_manifest.rc")
    endif()
endfunction()
