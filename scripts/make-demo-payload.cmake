# Builds the demo product's payload folder: one entry per manifest object.
# Run by the build (cmake -P) with:
#   TOOL     kiv-resource-tool
#   SOURCE   resources/demo
#   ICON     the product's .ico
#   APP      the built Plexor.exe
#   PLUGIN   the built plug-in DLL
#   WORK     a scratch folder
#   OUT      the payload folder to fill
# Every byte is derived from these inputs, so each build gives the same payload.

foreach(var TOOL SOURCE ICON APP PLUGIN WORK OUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "make-demo-payload: ${var} is not set")
    endif()
endforeach()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "make-demo-payload: failed: ${ARGN}")
    endif()
endfunction()

# A plug-in bundle: the binary, its resources with a sample set of the given
# size and seed, and the folder icon Windows shows for the bundle.
function(stage_bundle folder binaryPath sampleBytes seed)
    file(COPY_FILE "${PLUGIN}" "${folder}/${binaryPath}" ONLY_IF_DIFFERENT)
    file(MAKE_DIRECTORY "${folder}/Contents/Resources")
    run("${TOOL}" noise "${folder}/Contents/Resources/Plexor Samples.wav" ${sampleBytes} ${seed} --wav)
    file(COPY_FILE "${SOURCE}/desktop.ini" "${folder}/desktop.ini")
    file(COPY_FILE "${ICON}" "${folder}/PlugIn.ico")
endfunction()

file(REMOVE_RECURSE "${WORK}" "${OUT}")
file(MAKE_DIRECTORY "${OUT}")

set(vst3 "${WORK}/vst3/Plexor.vst3")
file(MAKE_DIRECTORY "${vst3}/Contents/x86_64-win")
stage_bundle("${vst3}" "Contents/x86_64-win/Plexor.vst3" 12582912 1)
file(COPY_FILE "${SOURCE}/moduleinfo.json" "${vst3}/Contents/Resources/moduleinfo.json")

set(aax "${WORK}/aax/Plexor.aaxplugin")
file(MAKE_DIRECTORY "${aax}/Contents/x64")
stage_bundle("${aax}" "Contents/x64/Plexor.aaxplugin" 10485760 2)

file(MAKE_DIRECTORY "${WORK}/presets/Factory Presets")
file(GLOB presets "${SOURCE}/presets/*.plexpreset")
file(COPY ${presets} DESTINATION "${WORK}/presets/Factory Presets")

run("${TOOL}" zip "${OUT}/Plexor.vst3.zip" "${WORK}/vst3")
run("${TOOL}" zip "${OUT}/Plexor.aaxplugin.zip" "${WORK}/aax")
run("${TOOL}" zip "${OUT}/Factory Presets.zip" "${WORK}/presets")
file(COPY_FILE "${APP}" "${OUT}/Plexor.exe")

file(REMOVE_RECURSE "${WORK}")
