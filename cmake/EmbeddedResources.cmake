# The embedded resources: the static library bk_resources with the generated BinaryData.h.
#
# The resource bytes are pulled into one assembler file with .incbin, so a 13 MB archive costs
# the assembler a file copy instead of the compiler a 13 MB array literal. The payload archives
# are made from bundle trees: the default plug-in's, which the build makes from resources/payloads
# (cmake/DefaultPlugin.cmake), or the maker's own; every archive that goes in, made here or given
# ready by the maker, is checked before the sources are generated.
#
# Self-contained, so that a small project (the override test, the benchmark) can include it
# without the framework: it needs C, C++, ZLIB and the DPF sources of the default plug-in only,
# and of the installer's sources only the zip reader, which checks the archives here and unpacks
# them at install time.

include_guard(GLOBAL)

set(BK_RESOURCE_OVERRIDE_DIR "" CACHE PATH
  "A maker's folder of resource files: each file in it replaces the default of the same file name, \
and a plug-in bundle in it (<product>.vst3, .so, .clap, .lv2) replaces the default archive's contents")

get_property(_bk_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(NOT "ASM" IN_LIST _bk_languages)
  enable_language(ASM)
endif()
find_package(ZLIB REQUIRED)
# The installer's zip reader, which the resource tool checks each archive with.
include("${CMAKE_CURRENT_LIST_DIR}/ZipReader.cmake")

get_filename_component(_bk_source_root "${CMAKE_CURRENT_LIST_DIR}/.." REALPATH)
set(_bk_resource_root "${_bk_source_root}/resources")
set(_bk_generated "${CMAKE_CURRENT_BINARY_DIR}/bk_resources")
# The product's items are named after its shown name (cmake/Product.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/Product.cmake")
set(_bk_product "${BK_PRODUCT_SHOWN_NAME}")

# The resources in the order of the BinaryData tables.
set(BK_RESOURCE_FILES
  lv2.zip
  clap.zip
  vst3.zip
  SF-Pro-Rounded-Regular.otf
  SF-Pro-Rounded-Semibold.otf
  bk_grobe.png
  icon_aax.svg
  icon_auv2.svg
  icon_auv3.svg
  icon_clap.svg
  icon_discord.svg
  icon_eula.svg
  icon_help.svg
  icon_install.svg
  icon_lv2.svg
  icon_mail.svg
  icon_manual.svg
  icon_success.svg
  icon_vst3.svg
  icon_warning.svg
  icon_web.svg
  icon_changelog.svg
  logo_brannock.svg
  vst.zip
  CHANGELOG.md)

# Each payload archive: its default tree (a folder of the default plug-in's build), its single
# top-level item and its entries in archive order as mode:path (folders end in '/').
set(_bk_payload_lv2.zip_TREE lv2)
set(_bk_payload_lv2.zip_ITEM "${_bk_product}.lv2")
set(_bk_payload_lv2.zip_ENTRIES
  "0755:${_bk_product}.lv2/"
  "0755:${_bk_product}.lv2/lib${BK_PLUGIN_LABEL}.so"
  "0644:${_bk_product}.lv2/ui.ttl"
  "0644:${_bk_product}.lv2/manifest.ttl"
  "0644:${_bk_product}.lv2/dsp.ttl")

set(_bk_payload_clap.zip_TREE clap)
set(_bk_payload_clap.zip_ITEM "${_bk_product}.clap")
set(_bk_payload_clap.zip_ENTRIES "0755:${_bk_product}.clap")

set(_bk_payload_vst3.zip_TREE vst3)
set(_bk_payload_vst3.zip_ITEM "${_bk_product}.vst3")
set(_bk_payload_vst3.zip_ENTRIES
  "0755:${_bk_product}.vst3/"
  "0755:${_bk_product}.vst3/Contents/"
  "0755:${_bk_product}.vst3/Contents/x86_64-linux/"
  "0755:${_bk_product}.vst3/Contents/x86_64-linux/${_bk_product}.so"
  "0755:${_bk_product}.vst3/Contents/Resources/"
  "0644:${_bk_product}.vst3/Contents/Resources/moduleinfo.json")
# Installed-state detection reads the version from this entry.
set(_bk_payload_vst3.zip_REQUIRED "${_bk_product}.vst3/Contents/Resources/moduleinfo.json")

set(_bk_payload_vst.zip_TREE vst)
set(_bk_payload_vst.zip_ITEM "${_bk_product}.so")
set(_bk_payload_vst.zip_ENTRIES "0755:${_bk_product}.so")

add_executable(bk_resource_tool
  "${_bk_resource_root}/tools/ResourceTool.cpp"
  "${_bk_resource_root}/tools/BinaryDataSources.cpp"
  "${_bk_resource_root}/tools/PayloadZip.cpp"
  "${_bk_resource_root}/tools/FileBytes.cpp")
target_include_directories(bk_resource_tool PRIVATE "${_bk_source_root}")
target_compile_features(bk_resource_tool PRIVATE cxx_std_17)
# Its work is done in zlib: a lightly optimised build keeps a fresh build's resource step short.
target_compile_options(bk_resource_tool PRIVATE -O1)
target_link_libraries(bk_resource_tool PRIVATE bk_zip_reader ZLIB::ZLIB)
if(TARGET bk_warnings)
  target_link_libraries(bk_resource_tool PRIVATE bk_warnings)
endif()

# Adding, removing or renaming a file in either folder reconfigures, so the choice between the
# default and the maker's file, and the missing-file check, are made again.
file(GLOB _bk_default_listing CONFIGURE_DEPENDS "${_bk_resource_root}/*")
set(_bk_payload_names "")
foreach(_bk_name IN LISTS BK_RESOURCE_FILES)
  if(DEFINED _bk_payload_${_bk_name}_ITEM)
    list(APPEND _bk_payload_names "${_bk_name}")
  endif()
endforeach()
set(_bk_override_names "")
set(_bk_override_trees "")
if(BK_RESOURCE_OVERRIDE_DIR)
  get_filename_component(_bk_override_dir "${BK_RESOURCE_OVERRIDE_DIR}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${_bk_override_dir}")
    message(FATAL_ERROR "BK_RESOURCE_OVERRIDE_DIR: ${_bk_override_dir} is not a folder")
  endif()
  file(GLOB _bk_override_listing CONFIGURE_DEPENDS "${_bk_override_dir}/*")
  foreach(_bk_path IN LISTS _bk_override_listing)
    get_filename_component(_bk_name "${_bk_path}" NAME)
    set(_bk_tree_of "")
    foreach(_bk_payload IN LISTS _bk_payload_names)
      if(_bk_name STREQUAL _bk_payload_${_bk_payload}_ITEM)
        set(_bk_tree_of "${_bk_payload}")
      endif()
    endforeach()
    if(_bk_name IN_LIST BK_RESOURCE_FILES)
      list(APPEND _bk_override_names "${_bk_name}")
    elseif(_bk_tree_of)
      list(APPEND _bk_override_trees "${_bk_tree_of}")
    else()
      message(WARNING "${_bk_path}: not the file name of an embedded resource or a plug-in bundle; ignored")
    endif()
  endforeach()
  foreach(_bk_payload IN LISTS _bk_override_trees)
    if(_bk_payload IN_LIST _bk_override_names)
      message(FATAL_ERROR "${_bk_override_dir}: holds both ${_bk_payload} and ${_bk_payload_${_bk_payload}_ITEM}; "
                          "keep the one that should go in")
    endif()
  endforeach()
endif()

# The default plug-in is built only when one of its archives goes in. BK_DEFAULT_PLUGIN_IN_EVERY_PAYLOAD
# tells the tests that play the installed plug-in in real hosts what they will find.
set(BK_DEFAULT_PLUGIN_IN_EVERY_PAYLOAD ON)
set(_bk_default_tree_root "${_bk_generated}/default-plugin")
set(_bk_default_tree_depends "")
foreach(_bk_payload IN LISTS _bk_payload_names)
  if(_bk_payload IN_LIST _bk_override_names OR _bk_payload IN_LIST _bk_override_trees)
    set(BK_DEFAULT_PLUGIN_IN_EVERY_PAYLOAD OFF)
  else()
    include("${CMAKE_CURRENT_LIST_DIR}/DefaultPlugin.cmake")
    if(NOT TARGET bk_default_plugin_dsp)
      bk_add_default_plugin(bk_default_plugin "${_bk_default_tree_root}" "${BK_PRODUCT_VERSION}"
                            _bk_default_tree_depends)
    endif()
  endif()
endforeach()

set(_bk_resource_paths "")
set(_bk_check_stamps "")
set(_bk_digest_archives "")
set(_bk_digest_paths "")
# Ninja makes the folders of a command's outputs itself; Make does not.
file(MAKE_DIRECTORY "${_bk_generated}/checked" "${_bk_generated}/payloads")
foreach(_bk_name IN LISTS BK_RESOURCE_FILES)
  if(_bk_name IN_LIST _bk_override_names)
    set(_bk_path "${_bk_override_dir}/${_bk_name}")
    message(STATUS "Embedded resource ${_bk_name}: ${_bk_path}")
  elseif(DEFINED _bk_payload_${_bk_name}_ITEM)
    set(_bk_path "${_bk_generated}/payloads/${_bk_name}")
    set(_bk_item "${_bk_payload_${_bk_name}_ITEM}")
    set(_bk_tree_files "")
    set(_bk_entry_paths "")
    if(_bk_name IN_LIST _bk_override_trees)
      # The maker's bundle: it must hold exactly the archive's entries, since anything else would
      # be left out of the archive without a word.
      set(_bk_tree "${_bk_override_dir}")
      message(STATUS "Embedded resource ${_bk_name}: made from ${_bk_tree}/${_bk_item}")
      foreach(_bk_entry IN LISTS _bk_payload_${_bk_name}_ENTRIES)
        string(REGEX REPLACE "^[0-7]+:" "" _bk_entry_path "${_bk_entry}")
        string(REGEX REPLACE "/$" "" _bk_entry_path "${_bk_entry_path}")
        list(APPEND _bk_entry_paths "${_bk_entry_path}")
        if(NOT EXISTS "${_bk_tree}/${_bk_entry_path}")
          message(FATAL_ERROR "${_bk_tree}/${_bk_item}: entry \"${_bk_entry_path}\" of ${_bk_name}: file missing")
        endif()
        if(NOT IS_DIRECTORY "${_bk_tree}/${_bk_entry_path}")
          list(APPEND _bk_tree_files "${_bk_tree}/${_bk_entry_path}")
        endif()
      endforeach()
      if(IS_DIRECTORY "${_bk_tree}/${_bk_item}")
        file(GLOB_RECURSE _bk_found LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE "${_bk_tree}"
             "${_bk_tree}/${_bk_item}/*")
        foreach(_bk_found_path IN LISTS _bk_found)
          if(NOT _bk_found_path IN_LIST _bk_entry_paths)
            message(FATAL_ERROR "${_bk_tree}/${_bk_found_path}: not an entry of ${_bk_name}, which holds "
                                "${_bk_payload_${_bk_name}_ENTRIES}")
          endif()
        endforeach()
      endif()
    else()
      # The default plug-in's bundle, made by the build.
      set(_bk_tree "${_bk_default_tree_root}/${_bk_payload_${_bk_name}_TREE}")
      set(_bk_tree_files ${_bk_default_tree_depends})
    endif()
    add_custom_command(
      OUTPUT "${_bk_path}"
      COMMAND bk_resource_tool zip "${_bk_path}" "${_bk_tree}" ${_bk_payload_${_bk_name}_ENTRIES}
      DEPENDS bk_resource_tool ${_bk_tree_files}
      COMMENT "Making payload archive ${_bk_name}"
      VERBATIM)
  else()
    set(_bk_path "${_bk_resource_root}/${_bk_name}")
    if(NOT EXISTS "${_bk_path}")
      message(FATAL_ERROR "${_bk_path}: resource file missing")
    endif()
  endif()

  if(DEFINED _bk_payload_${_bk_name}_ITEM)
    set(_bk_stamp "${_bk_generated}/checked/${_bk_name}.checked")
    add_custom_command(
      OUTPUT "${_bk_stamp}"
      COMMAND bk_resource_tool check "${_bk_path}" "${_bk_payload_${_bk_name}_ITEM}" "${_bk_stamp}"
              ${_bk_payload_${_bk_name}_REQUIRED}
      DEPENDS bk_resource_tool "${_bk_path}"
      COMMENT "Checking payload archive ${_bk_name}"
      VERBATIM)
    list(APPEND _bk_check_stamps "${_bk_stamp}")
    list(APPEND _bk_digest_archives "${_bk_name}=${_bk_path}")
    list(APPEND _bk_digest_paths "${_bk_path}")
  endif()
  list(APPEND _bk_resource_paths "${_bk_path}")
endforeach()

set(_bk_binary_data_sources
  "${_bk_generated}/BinaryData.h"
  "${_bk_generated}/BinaryData.cpp"
  "${_bk_generated}/BinaryData.s")
add_custom_command(
  OUTPUT ${_bk_binary_data_sources}
  COMMAND bk_resource_tool binarydata "${_bk_generated}" ${_bk_resource_paths}
  DEPENDS bk_resource_tool ${_bk_resource_paths} ${_bk_check_stamps}
  COMMENT "Generating BinaryData"
  VERBATIM)

# The SHA-256 of each payload archive as it goes into the executable; the installer checks it before it
# writes anything for that format.
add_custom_command(
  OUTPUT "${_bk_generated}/PayloadDigests.h"
  COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${_bk_generated}/PayloadDigests.h"
          -P "${CMAKE_CURRENT_LIST_DIR}/WritePayloadDigests.cmake" ${_bk_digest_archives}
  DEPENDS ${_bk_digest_paths} "${CMAKE_CURRENT_LIST_DIR}/WritePayloadDigests.cmake"
  COMMENT "Recording the payload archives' SHA-256"
  VERBATIM)
list(APPEND _bk_binary_data_sources "${_bk_generated}/PayloadDigests.h")

add_library(bk_resources STATIC ${_bk_binary_data_sources})
target_include_directories(bk_resources PUBLIC "${_bk_generated}")
target_compile_features(bk_resources PUBLIC cxx_std_17)
set_target_properties(bk_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)
# A thin archive refers to the objects instead of copying tens of megabytes into the library. Older
# archivers (Debian 11's, which builds the release) lack the option and copy.
execute_process(COMMAND "${CMAKE_AR}" --help OUTPUT_VARIABLE _bk_ar_help ERROR_QUIET)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND _bk_ar_help MATCHES "--thin")
  set_target_properties(bk_resources PROPERTIES STATIC_LIBRARY_OPTIONS --thin)
endif()
# The assembler does not report .incbin files as dependencies: name them.
set_source_files_properties("${_bk_generated}/BinaryData.s" PROPERTIES OBJECT_DEPENDS "${_bk_resource_paths}")
if(TARGET bk_warnings)
  target_link_libraries(bk_resources PRIVATE bk_warnings)
endif()

# The files embedded, one path a line in table order, for the tests that compare them with the
# embedded bytes.
set(BK_RESOURCE_LIST_FILE "${_bk_generated}/resource-files.txt")
list(JOIN _bk_resource_paths "\n" _bk_resource_lines)
file(GENERATE OUTPUT "${BK_RESOURCE_LIST_FILE}" CONTENT "${_bk_resource_lines}\n")
