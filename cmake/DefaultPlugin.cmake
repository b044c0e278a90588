# The default plug-in: the small stereo gain whose source is resources/payloads/, built under the
# configured product's name, version and IDs (cmake/Product.cmake) with the DISTRHO Plugin Framework
# (Debian's dpf-source) into the four bundle trees that the resource step zips. For the product
# "Splintwood3" (<name> is the shown name, <label> the name in letters, digits and underscores):
#
#   <tree root>/vst3/<name>.vst3/Contents/x86_64-linux/<name>.so
#   <tree root>/vst3/<name>.vst3/Contents/Resources/moduleinfo.json
#   <tree root>/vst/<name>.so
#   <tree root>/clap/<name>.clap
#   <tree root>/lv2/<name>.lv2/lib<label>.so, manifest.ttl, dsp.ttl, ui.ttl
#
# Every file is written inside the build folder. The framework's own CMake module is not used: it
# has no CLAP route and writes its plug-ins to a fixed bin/ folder; each format here is one module
# made of the effect and the framework's entry point for that format, linked with the framework's
# list of exported symbols, as its makefiles do.

include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/Hardening.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/Product.cmake")

set(BK_DPF_DIR "/usr/share/dpf" CACHE PATH "Sources of the DISTRHO Plugin Framework (Debian package dpf-source)")

# bk_add_default_plugin(<target prefix> <tree root> <version> <output variable>): adds the targets
# <prefix>_dsp, <prefix>_vst3, _vst2, _clap and _lv2 and sets the variable to the files and targets
# that the trees are made of, for the steps that read them. A second call with another prefix makes
# another build of the same plug-in, an older version for instance.
function(bk_add_default_plugin prefix tree_root version out_depends)
  if(NOT EXISTS "${BK_DPF_DIR}/distrho/DistrhoPluginMain.cpp")
    message(FATAL_ERROR "BK_DPF_DIR: ${BK_DPF_DIR} holds no DISTRHO Plugin Framework sources; install "
                        "dpf-source (scripts/install-deps) or give every payload in BK_RESOURCE_OVERRIDE_DIR")
  endif()
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "The default plug-in's version must be major.minor.micro, got: ${version}")
  endif()
  set(version_parts "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
  foreach(part IN LISTS version_parts)
    if(part GREATER 255)
      message(FATAL_ERROR "The default plug-in's version: each part is at most 255, got: ${version}")
    endif()
  endforeach()
  list(GET version_parts 0 version_major)
  list(GET version_parts 1 version_minor)
  list(GET version_parts 2 version_micro)

  get_filename_component(source_root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.." REALPATH)
  set(plugin_source "${source_root}/resources/payloads")
  set(product "${BK_PRODUCT_SHOWN_NAME}")
  set(vst3_bundle "${tree_root}/vst3/${product}.vst3")
  set(lv2_bundle "${tree_root}/lv2/${product}.lv2")

  # What the framework and the effect are told about the product, as C++ literals.
  set(identity_dir "${CMAKE_CURRENT_BINARY_DIR}/${prefix}_identity")
  set(identity "// The product this build of the default plug-in is, from the build's configuration.\n#pragma once\n\n")
  foreach(name BK_PRODUCT_SHOWN_NAME BK_MAKER_NAME BK_PLUGIN_LABEL BK_PLUGIN_LV2_URI BK_PLUGIN_CLAP_ID
               BK_WEBSITE_HOST BK_PRODUCT_PAGE_PATH)
    string(APPEND identity "#define ${name} ${${name}_LITERAL}\n")
  endforeach()
  string(APPEND identity "#define BK_PLUGIN_UNIQUE_ID ${BK_PLUGIN_UNIQUE_ID}\n")
  bk_write_if_changed("${identity_dir}/PluginIdentity.h" "${identity}")

  # The effect, compiled once for the four formats.
  add_library(${prefix}_dsp OBJECT "${plugin_source}/Splintwood3Plugin.cpp")
  set(plugin_targets ${prefix}_dsp)

  foreach(format vst3 vst2 clap lv2)
    add_library(${prefix}_${format} MODULE "${BK_DPF_DIR}/distrho/DistrhoPluginMain.cpp")
    string(TOUPPER "${format}" target_define)
    target_compile_definitions(${prefix}_${format} PRIVATE DISTRHO_PLUGIN_TARGET_${target_define})
    target_link_libraries(${prefix}_${format} PRIVATE ${prefix}_dsp ${CMAKE_DL_LIBS})
    list(APPEND plugin_targets ${prefix}_${format})
  endforeach()
  set_target_properties(${prefix}_vst3 PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${vst3_bundle}/Contents/x86_64-linux" OUTPUT_NAME "${product}" PREFIX "")
  set_target_properties(${prefix}_vst2 PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${tree_root}/vst" OUTPUT_NAME "${product}" PREFIX "")
  set_target_properties(${prefix}_clap PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${tree_root}/clap" OUTPUT_NAME "${product}" PREFIX "" SUFFIX ".clap")
  set_target_properties(${prefix}_lv2 PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${lv2_bundle}" OUTPUT_NAME "${BK_PLUGIN_LABEL}" PREFIX "lib")
  foreach(format vst3 vst2 clap)
    target_link_options(${prefix}_${format} PRIVATE
      "-Wl,--version-script=${BK_DPF_DIR}/utils/symbols/${format}.version")
  endforeach()
  # The LV2 module also exports the Turtle generator's entry, which the build calls below.
  target_link_options(${prefix}_lv2 PRIVATE "-Wl,--version-script=${BK_DPF_DIR}/utils/symbols/lv2-dsp.version")

  # The two build-time helpers, made once: DPF's LV2 Turtle generator and our VST3 module
  # information writer.
  set(helpers "")
  if(NOT TARGET bk_lv2_ttl_generator)
    add_executable(bk_lv2_ttl_generator "${BK_DPF_DIR}/utils/lv2-ttl-generator/lv2_ttl_generator.c")
    target_link_libraries(bk_lv2_ttl_generator PRIVATE ${CMAKE_DL_LIBS})
    add_executable(bk_vst3_moduleinfo "${source_root}/resources/tools/Vst3ModuleInfo.cpp"
                                      "${source_root}/resources/tools/FileBytes.cpp")
    target_include_directories(bk_vst3_moduleinfo SYSTEM PRIVATE "${BK_DPF_DIR}/distrho/src")
    target_compile_features(bk_vst3_moduleinfo PRIVATE cxx_std_17)
    # The zip reader's layer for the appended archives' trailer, which the file helpers share with the resource tool.
    target_link_libraries(bk_vst3_moduleinfo PRIVATE bk_zip_reader ${CMAKE_DL_LIBS})
    if(TARGET bk_warnings)
      target_link_libraries(bk_vst3_moduleinfo PRIVATE bk_warnings)
    endif()
    set(helpers bk_lv2_ttl_generator bk_vst3_moduleinfo)
  endif()

  foreach(target IN LISTS plugin_targets helpers)
    # Options the enclosing project sets for its own code (sanitizers above all) would make a module
    # that no host without their run-time can load, and a helper whose leak report ends the build.
    set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
  endforeach()
  # The hardening is given back: the modules always (they are compiled -O2), the helpers as their
  # build type allows.
  foreach(target IN LISTS plugin_targets)
    bk_harden_target(${target} ALWAYS_OPTIMISED)
  endforeach()
  foreach(target IN LISTS helpers)
    bk_harden_target(${target} BUILD_TYPE)
  endforeach()
  foreach(target IN LISTS plugin_targets)
    set_target_properties(${target} PROPERTIES
      POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    target_compile_features(${target} PRIVATE cxx_std_17)
    target_include_directories(${target} SYSTEM PRIVATE "${BK_DPF_DIR}/distrho")
    target_include_directories(${target} PRIVATE "${plugin_source}" "${identity_dir}")
    target_compile_definitions(${target} PRIVATE
      SPLINTWOOD3_VERSION_MAJOR=${version_major}
      SPLINTWOOD3_VERSION_MINOR=${version_minor}
      SPLINTWOOD3_VERSION_MICRO=${version_micro})
    # The framework's release flags; the path maps keep the folders of this build out of the binaries,
    # so the same sources give the same bytes in any build folder.
    target_compile_options(${target} PRIVATE
      -O2 -ffast-math -fdata-sections -ffunction-sections "$<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>" -Wall -Wextra
      "-ffile-prefix-map=${BK_DPF_DIR}=dpf" "-ffile-prefix-map=${source_root}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
    if(NOT target STREQUAL "${prefix}_dsp")
      target_link_options(${target} PRIVATE -Wl,-O1,--as-needed,--gc-sections,--no-undefined,--strip-all)
    endif()
  endforeach()
  # The framework's entry points are compiled as sources of ours: their own warnings are the framework's.
  set_source_files_properties("${BK_DPF_DIR}/distrho/DistrhoPluginMain.cpp" PROPERTIES COMPILE_OPTIONS "-w")

  # moduleinfo.json, from what the built module reports about itself.
  set(module_info "${vst3_bundle}/Contents/Resources/moduleinfo.json")
  add_custom_command(
    OUTPUT "${module_info}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${vst3_bundle}/Contents/Resources"
    COMMAND bk_vst3_moduleinfo $<TARGET_FILE:${prefix}_vst3> "${product}" "${version}"
            "${module_info}"
    DEPENDS bk_vst3_moduleinfo ${prefix}_vst3
    COMMENT "Writing moduleinfo.json of the default VST3 plug-in"
    VERBATIM)

  # The LV2 bundle's Turtle files, from DPF's generator run on the built module.
  set(lv2_ttl "${lv2_bundle}/manifest.ttl" "${lv2_bundle}/dsp.ttl" "${lv2_bundle}/ui.ttl")
  add_custom_command(
    OUTPUT ${lv2_ttl}
    COMMAND "${CMAKE_COMMAND}" -DGENERATOR=$<TARGET_FILE:bk_lv2_ttl_generator>
            -DMODULE=$<TARGET_FILE:${prefix}_lv2> -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${prefix}_lv2_ttl
            -DBUNDLE=${lv2_bundle} -DUI_TTL=${plugin_source}/ui.ttl
            -P "${source_root}/cmake/DefaultPluginLv2Ttl.cmake"
    DEPENDS bk_lv2_ttl_generator ${prefix}_lv2 "${plugin_source}/ui.ttl"
            "${source_root}/cmake/DefaultPluginLv2Ttl.cmake"
    COMMENT "Writing the Turtle files of the default LV2 plug-in"
    VERBATIM)

  set(${out_depends}
    ${prefix}_vst3 ${prefix}_vst2 ${prefix}_clap ${prefix}_lv2
    "${module_info}" ${lv2_ttl} PARENT_SCOPE)
endfunction()
