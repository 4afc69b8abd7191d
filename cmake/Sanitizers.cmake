# -DKIV_SANITIZE=ON builds the native targets with ASan and UBSan.
option(KIV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KIV_SANITIZE AND NOT WIN32)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# -DKIV_TSAN=ON builds the native targets with ThreadSanitizer.
option(KIV_TSAN "Build with ThreadSanitizer" OFF)
if(KIV_TSAN AND NOT WIN32)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# -DKIV_FUZZ=ON (clang only) instruments everything for libFuzzer and AddressSanitizer;
# cmake/Fuzzing.cmake adds the harnesses.
option(KIV_FUZZ "Build the libFuzzer harnesses (clang)" OFF)
if(KIV_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "KIV_FUZZ needs clang (CC=clang CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address)
endif()
