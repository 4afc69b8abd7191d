# JUCE 7 as Debian ships it, with the system zlib/libpng/libjpeg that Debian's
# copy no longer bundles. For Windows they come from mingw builds (see
# scripts/build-mingw-deps.sh), passed in as KIV_MINGW_DEPS.
if(WIN32 AND NOT JUCE_DIR)
    set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5)
endif()
find_package(JUCE 7.0.5 CONFIG REQUIRED)

add_library(kiv_image_libs INTERFACE)
if(WIN32)
    set(KIV_MINGW_DEPS "" CACHE PATH "Prefix holding the static mingw libpng and libjpeg")
    if(NOT EXISTS "${KIV_MINGW_DEPS}/lib/libpng.a")
        message(FATAL_ERROR "KIV_MINGW_DEPS must point at the output of scripts/build-mingw-deps.sh")
    endif()
    target_include_directories(kiv_image_libs INTERFACE "${KIV_MINGW_DEPS}/include")
    target_link_libraries(kiv_image_libs INTERFACE
        "${KIV_MINGW_DEPS}/lib/libpng.a" "${KIV_MINGW_DEPS}/lib/libjpeg.a"
        /usr/x86_64-w64-mingw32/lib/libz.a)
    # One self-contained exe that imports only system DLLs.
    add_link_options(-static -static-libgcc -static-libstdc++)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(KIV_IMAGE REQUIRED IMPORTED_TARGET GLOBAL libpng libjpeg zlib)
    target_link_libraries(kiv_image_libs INTERFACE PkgConfig::KIV_IMAGE)
endif()
