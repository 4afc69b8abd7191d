# Windows: the DLLs that JUCE links but that are neither KnownDLLs nor needed before the first
# call into them are delay-loaded. They leave the import table, so the loader never looks for
# them next to the executable (usually the download folder, where a planted copy would be
# loaded before main runs); they are loaded on first use, after the process has restricted
# its DLL search to System32. The networking DLLs are never loaded at all: nothing calls them.
#
# The delay-load import libraries are made at configure time from mingw's own import libraries.
set(KIV_DELAY_LOADED_DLLS wininet ws2_32 wsock32 version winmm dxgi)

add_library(kiv_delay_load INTERFACE)
foreach(dll IN LISTS KIV_DELAY_LOADED_DLLS)
    find_library(kiv_import_${dll} NAMES lib${dll}.a REQUIRED)
    set(delay_lib "${CMAKE_BINARY_DIR}/delay-load/lib${dll}_delay.a")
    if(NOT EXISTS "${delay_lib}" OR "${kiv_import_${dll}}" IS_NEWER_THAN "${delay_lib}")
        execute_process(COMMAND "${CMAKE_NM}" "${kiv_import_${dll}}" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
        string(REGEX MATCHALL "I __imp_[A-Za-z0-9_@]+" imports "${symbols}")
        list(TRANSFORM imports REPLACE "^I __imp_" "")
        list(REMOVE_DUPLICATES imports)
        list(SORT imports)
        string(TOUPPER "${dll}" upper)
        list(JOIN imports "\n" exports)
        file(WRITE "${CMAKE_BINARY_DIR}/delay-load/${dll}.def" "LIBRARY ${upper}.dll\nEXPORTS\n${exports}\n")
        execute_process(COMMAND "${CMAKE_DLLTOOL}" --output-delaylib "${delay_lib}"
                                --def "${CMAKE_BINARY_DIR}/delay-load/${dll}.def" --dllname "${upper}.dll"
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    target_link_libraries(kiv_delay_load INTERFACE "${delay_lib}")
endforeach()
target_link_libraries(kiv_delay_load INTERFACE delayimp)
