# Writes the Turtle files of the default LV2 bundle: DPF's generator describes the built module
# (manifest.ttl and <module>.ttl), and the bundle takes its description under the name dsp.ttl,
# beside ui.ttl from the plug-in's sources.
#
#   cmake -DGENERATOR=... -DMODULE=... -DWORK=... -DBUNDLE=... -DUI_TTL=... -P DefaultPluginLv2Ttl.cmake

foreach(variable GENERATOR MODULE WORK BUNDLE UI_TTL)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

# The generator writes into its working folder; a fresh one holds only what this run wrote.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${GENERATOR}" "${MODULE}" WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
get_filename_component(module_stem "${MODULE}" NAME_WE)
if(NOT result EQUAL 0 OR NOT EXISTS "${WORK}/manifest.ttl" OR NOT EXISTS "${WORK}/${module_stem}.ttl")
  message(FATAL_ERROR "${MODULE}: the LV2 Turtle generator failed (${result}):\n${output}")
endif()

file(READ "${WORK}/manifest.ttl" manifest)
string(REPLACE "<${module_stem}.ttl>" "<dsp.ttl>" renamed "${manifest}")
if(renamed STREQUAL manifest)
  message(FATAL_ERROR "${WORK}/manifest.ttl does not refer to ${module_stem}.ttl")
endif()
file(WRITE "${BUNDLE}/manifest.ttl" "${renamed}")
# Read and written rather than copied with file(COPY_FILE), which the release root's CMake 3.18 lacks.
file(READ "${WORK}/${module_stem}.ttl" plugin_description)
file(WRITE "${BUNDLE}/dsp.ttl" "${plugin_description}")
file(READ "${UI_TTL}" ui_description)
file(WRITE "${BUNDLE}/ui.ttl" "${ui_description}")
