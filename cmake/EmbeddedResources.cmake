# The embedded resources: the static library bk_resources with the generated BinaryData.h.
#
# The resource bytes are pulled into one assembler file with .incbin, so a 13 MB archive costs
# the assembler a file copy instead of the compiler a 13 MB array literal. The payload archives
# are made from bundle trees: the default plug-in's, which the build makes from resources/payloads
# (cmake/DefaultPlugin.cmake), or the maker's own; every archive that goes in, made here or given
# ready by the maker, is checked before the sources are generated, and its SHA-256 taken in the
# same pass. A payload archive above BK_APPEND_PAYLOADS_ABOVE bytes is not linked in (the assembler
# would hold it in memory, and linked data past 2 GiB is out of the code's reach): the resource tool
# appends it after each executable that carries the payloads once it is linked, through
# bk_embed_appended_payloads(<target>), which every such executable calls.
#
# Self-contained, so that a small project (the override test, the benchmark) can include it
# without the framework: it needs C, C++, ZLIB, Nettle and the DPF sources of the default plug-in
# only, and of the installer's sources only the zip reader, which checks the archives here and
# unpacks them at install time.

include_guard(GLOBAL)

set(BK_RESOURCE_OVERRIDE_DIR "" CACHE PATH
  "A maker's folder of resource files: each file in it replaces the default of the same file name; its folders \
vst3, vst, clap and lv2 hold the product's plug-ins of that format under their own names, or a plug-in named after \
the product (<product>.vst3, .so, .clap, .lv2) stands for its format")

# 64 MiB: the default plug-in's archives (tens of kilobytes) and most plug-ins stay linked in as they always were;
# a sample library of hundreds of megabytes to gigabytes is appended. The assembler and the linker each hold what is
# linked in (measured: 70 MB resident for a 64 MiB archive, 530 MB for 512 MiB), so four archives at the threshold
# keep every build process near 300 MB.
set(BK_APPEND_PAYLOADS_ABOVE 67108864 CACHE STRING
  "A payload archive larger than this many bytes is appended after the executable instead of linked in")
if(NOT BK_APPEND_PAYLOADS_ABOVE MATCHES "^[0-9]+$")
  message(FATAL_ERROR "BK_APPEND_PAYLOADS_ABOVE must be a number of bytes, got \"${BK_APPEND_PAYLOADS_ABOVE}\"")
endif()

option(BK_REQUIRE_PORTABLE_PLUGINS
  "scripts/release stops, instead of warning, when an embedded plug-in binary needs a newer C library than 2.31" OFF)

get_property(_bk_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(NOT "ASM" IN_LIST _bk_languages)
  enable_language(ASM)
endif()
find_package(ZLIB REQUIRED)
get_filename_component(_bk_source_root "${CMAKE_CURRENT_LIST_DIR}/.." REALPATH)
# The installer's zip reader, which the resource tool checks each archive with, and the tool itself, each defined
# in its own folder.
if(NOT TARGET bk_zip_reader)
  add_subdirectory("${_bk_source_root}/zip_reader" "${CMAKE_CURRENT_BINARY_DIR}/zip_reader")
endif()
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

# Each payload archive: its default tree (a folder of the default plug-in's build), its default single
# top-level item (named after the product), the maker's folder's subfolder for the format (any number of items
# under their own names) and the default entries in archive order as mode:path (folders end in '/').
set(_bk_payload_lv2.zip_FORMAT LV2)
set(_bk_payload_lv2.zip_TREE lv2)
set(_bk_payload_lv2.zip_FOLDER lv2)
set(_bk_payload_lv2.zip_ITEM "${_bk_product}.lv2")
set(_bk_payload_lv2.zip_ENTRIES
  "0755:${_bk_product}.lv2/"
  "0755:${_bk_product}.lv2/lib${BK_PLUGIN_LABEL}.so"
  "0644:${_bk_product}.lv2/ui.ttl"
  "0644:${_bk_product}.lv2/manifest.ttl"
  "0644:${_bk_product}.lv2/dsp.ttl")

set(_bk_payload_clap.zip_FORMAT CLAP)
set(_bk_payload_clap.zip_TREE clap)
set(_bk_payload_clap.zip_FOLDER clap)
set(_bk_payload_clap.zip_ITEM "${_bk_product}.clap")
set(_bk_payload_clap.zip_ENTRIES "0755:${_bk_product}.clap")

set(_bk_payload_vst3.zip_FORMAT VST3)
set(_bk_payload_vst3.zip_TREE vst3)
set(_bk_payload_vst3.zip_FOLDER vst3)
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

set(_bk_payload_vst.zip_FORMAT VST2)
set(_bk_payload_vst.zip_TREE vst)
set(_bk_payload_vst.zip_FOLDER vst)
set(_bk_payload_vst.zip_ITEM "${_bk_product}.so")
set(_bk_payload_vst.zip_ENTRIES "0755:${_bk_product}.so")

add_subdirectory("${_bk_resource_root}/tools" "${CMAKE_CURRENT_BINARY_DIR}/resource_tools")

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
foreach(_bk_payload IN LISTS _bk_payload_names)
  set(_bk_payload_${_bk_payload}_ITEMS "${_bk_payload_${_bk_payload}_ITEM}")
endforeach()

# The items of the maker's subfolder `folder` for `payload`, each a plug-in exactly as its build leaves it:
# `.vst3` and `.lv2` bundles (folders), `.clap` files, VST2 `.so` files or folders holding them. Anything else
# there stops the configure step: it would be left out of what the maker ships.
function(_bk_folder_items out payload folder)
  set(format "${_bk_payload_${payload}_FORMAT}")
  file(GLOB listing LIST_DIRECTORIES true RELATIVE "${folder}" "${folder}/*")
  list(SORT listing)
  if(format STREQUAL "VST3")
    set(fits "a .vst3 bundle (a folder)")
  elseif(format STREQUAL "LV2")
    set(fits "an .lv2 bundle (a folder)")
  elseif(format STREQUAL "CLAP")
    set(fits "a .clap file, or a folder holding one")
    set(binary_suffix clap)
  else()
    set(fits "a VST2 .so file, or a folder holding one")
    set(binary_suffix so)
  endif()
  set(items "")
  foreach(name IN LISTS listing)
    set(path "${folder}/${name}")
    bk_name_problem(problem "${name}")
    set(fitting FALSE)
    if(IS_SYMLINK "${path}")
      message(FATAL_ERROR "${path}: is a symbolic link; put the plug-in itself there (the installer installs "
                          "plain files and folders only)")
    elseif(format STREQUAL "VST3" OR format STREQUAL "LV2")
      string(TOLOWER "${format}" suffix)
      if(IS_DIRECTORY "${path}" AND name MATCHES "\\.${suffix}$")
        set(fitting TRUE)
      endif()
    elseif(IS_DIRECTORY "${path}")
      # Hosts look for CLAP and VST2 binaries in the folders below theirs too.
      file(GLOB_RECURSE binaries "${path}/*.${binary_suffix}")
      if(binaries)
        set(fitting TRUE)
      endif()
    elseif(name MATCHES "\\.${binary_suffix}$")
      set(fitting TRUE)
    endif()
    if(NOT problem STREQUAL "")
      message(FATAL_ERROR "${path}: its name ${problem}; a plug-in is installed under its own name")
    elseif(NOT fitting)
      message(FATAL_ERROR "${path}: not ${fits}; ${folder} holds the product's ${format} plug-ins and nothing "
                          "else (take it out, or put it inside the plug-in it belongs to)")
    endif()
    list(APPEND items "${name}")
  endforeach()
  if(NOT items)
    message(FATAL_ERROR "${folder}: holds no ${format} plug-in; put ${fits} there, or remove the folder")
  endif()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

if(BK_RESOURCE_OVERRIDE_DIR)
  get_filename_component(_bk_override_dir "${BK_RESOURCE_OVERRIDE_DIR}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${_bk_override_dir}")
    message(FATAL_ERROR "BK_RESOURCE_OVERRIDE_DIR: ${_bk_override_dir} is not a folder")
  endif()
  file(GLOB _bk_override_listing LIST_DIRECTORIES true CONFIGURE_DEPENDS "${_bk_override_dir}/*")
  list(SORT _bk_override_listing)
  foreach(_bk_path IN LISTS _bk_override_listing)
    get_filename_component(_bk_name "${_bk_path}" NAME)
    set(_bk_tree_of "")
    set(_bk_folder_of "")
    foreach(_bk_payload IN LISTS _bk_payload_names)
      if(_bk_name STREQUAL _bk_payload_${_bk_payload}_ITEM)
        set(_bk_tree_of "${_bk_payload}")
      elseif(_bk_name STREQUAL _bk_payload_${_bk_payload}_FOLDER AND IS_DIRECTORY "${_bk_path}")
        set(_bk_folder_of "${_bk_payload}")
      endif()
    endforeach()
    if(_bk_name IN_LIST BK_RESOURCE_FILES)
      list(APPEND _bk_override_names "${_bk_name}")
    elseif(_bk_tree_of OR _bk_folder_of)
      set(_bk_payload "${_bk_tree_of}${_bk_folder_of}")
      if(_bk_payload IN_LIST _bk_override_trees)
        message(FATAL_ERROR "${_bk_override_dir}: holds both ${_bk_payload_${_bk_payload}_ITEM} and the folder "
                            "${_bk_payload_${_bk_payload}_FOLDER}/; keep the one that should go in")
      endif()
      list(APPEND _bk_override_trees "${_bk_payload}")
      set(_bk_payload_${_bk_payload}_GIVEN "${_bk_name}")
      if(_bk_tree_of)
        set(_bk_payload_${_bk_payload}_ROOT "${_bk_override_dir}")
      else()
        set(_bk_payload_${_bk_payload}_ROOT "${_bk_path}")
        _bk_folder_items(_bk_payload_${_bk_payload}_ITEMS "${_bk_payload}" "${_bk_path}")
      endif()
    else()
      # Nothing in the maker's folder is left out unsaid, nor replaced by a default.
      set(_bk_fitting "")
      foreach(_bk_payload vst3.zip vst.zip clap.zip lv2.zip)
        list(APPEND _bk_fitting "${_bk_payload_${_bk_payload}_ITEM}")
      endforeach()
      list(JOIN _bk_fitting ", " _bk_fitting)
      list(JOIN BK_RESOURCE_FILES ", " _bk_resources_text)
      message(FATAL_ERROR "${_bk_path}: fits nothing the installer embeds. The maker's folder holds the "
                          "product's plug-ins, each format's in a folder vst3/, vst/, clap/ or lv2/ under their own "
                          "names, or one plug-in named after the product (${_bk_fitting}); and resource files that "
                          "replace the defaults of the same name (${_bk_resources_text})")
    endif()
  endforeach()
  foreach(_bk_payload IN LISTS _bk_override_trees)
    if(_bk_payload IN_LIST _bk_override_names)
      message(FATAL_ERROR "${_bk_override_dir}: holds both ${_bk_payload} and ${_bk_payload_${_bk_payload}_GIVEN}; "
                          "keep the one that should go in")
    endif()
  endforeach()
endif()

# The payloads of the formats the product comes in (BK_PRODUCT_FORMATS); the others are not embedded.
set(_bk_included_payloads "")
set(_bk_from_maker "")
set(_bk_lacking_formats "")
# In format order, as the installer shows them.
foreach(_bk_payload vst3.zip vst.zip clap.zip lv2.zip)
  set(_bk_format "${_bk_payload_${_bk_payload}_FORMAT}")
  set(_bk_given FALSE)
  if(_bk_payload IN_LIST _bk_override_names OR _bk_payload IN_LIST _bk_override_trees)
    set(_bk_given TRUE)
  endif()
  if(_bk_format IN_LIST BK_PRODUCT_FORMATS)
    list(APPEND _bk_included_payloads "${_bk_payload}")
    if(_bk_given)
      list(APPEND _bk_from_maker "${_bk_format}")
    else()
      list(APPEND _bk_lacking_formats "${_bk_format}")
    endif()
  elseif(_bk_given)
    # Left out, the maker's plug-in would be missing from what they ship without a word.
    message(FATAL_ERROR "${_bk_override_dir}: holds a ${_bk_format} plug-in (${_bk_payload}, "
                        "${_bk_payload_${_bk_payload}_ITEM} or ${_bk_payload_${_bk_payload}_FOLDER}/), but "
                        "BK_PRODUCT_FORMATS (\"${BK_PRODUCT_FORMATS}\") does not list ${_bk_format}: list it, or "
                        "take the plug-in out")
  endif()
endforeach()
# Once the maker's folder supplies a payload, the product is the maker's: a format it lacks is never filled with
# the default plug-in under the maker's product name.
if(_bk_from_maker AND _bk_lacking_formats)
  list(JOIN _bk_lacking_formats ", " _bk_lacking_text)
  list(JOIN _bk_from_maker ", " _bk_given_text)
  list(JOIN _bk_from_maker ";" _bk_given_list)
  set(_bk_lacking_items "")
  foreach(_bk_payload IN LISTS _bk_included_payloads)
    if(_bk_payload_${_bk_payload}_FORMAT IN_LIST _bk_lacking_formats)
      list(APPEND _bk_lacking_items
           "${_bk_payload_${_bk_payload}_FOLDER}/ (or ${_bk_payload_${_bk_payload}_ITEM}, or ${_bk_payload})")
    endif()
  endforeach()
  list(JOIN _bk_lacking_items ", " _bk_lacking_items)
  message(FATAL_ERROR "BK_RESOURCE_OVERRIDE_DIR (${_bk_override_dir}) supplies ${_bk_given_text} but not "
                      "${_bk_lacking_text}, which BK_PRODUCT_FORMATS lists (\"${BK_PRODUCT_FORMATS}\"): put "
                      "${_bk_lacking_items} there, or list only the formats your product comes in, for example "
                      "\"-DBK_PRODUCT_FORMATS=${_bk_given_list}\"")
endif()

# Another maker's installer never shows the default maker's logo, nor another product the default product's
# changelog: the maker's folder must hold its own.
set(_bk_artwork_needed "")
if(NOT BK_MAKER_NAME STREQUAL "Brannock" AND NOT "logo_brannock.svg" IN_LIST _bk_override_names)
  list(APPEND _bk_artwork_needed "logo_brannock.svg (your logo, drawn at the top left; black is shown light)")
endif()
if(NOT (BK_MAKER_NAME STREQUAL "Brannock" AND BK_PRODUCT_NAME STREQUAL "Splintwood3")
   AND NOT "CHANGELOG.md" IN_LIST _bk_override_names)
  list(APPEND _bk_artwork_needed "CHANGELOG.md (your product's release notes, which CHANGES shows)")
endif()
if(_bk_artwork_needed)
  list(JOIN _bk_artwork_needed " and " _bk_artwork_needed)
  if(BK_RESOURCE_OVERRIDE_DIR)
    set(_bk_artwork_where "${_bk_override_dir}")
  else()
    set(_bk_artwork_where "a folder of your own, given as -DBK_RESOURCE_OVERRIDE_DIR=...,")
  endif()
  message(FATAL_ERROR "${BK_MAKER_NAME}'s ${BK_PRODUCT_SHOWN_NAME}: ${_bk_artwork_where} must hold "
                      "${_bk_artwork_needed}; the defaults are Brannock's and Splintwood3's")
endif()

# The default plug-in is built only when one of its archives goes in. BK_DEFAULT_PLUGIN_IN_EVERY_PAYLOAD
# tells the tests that play the installed plug-in in real hosts what they will find: the default plug-in in all
# four formats.
set(BK_DEFAULT_PLUGIN_IN_EVERY_PAYLOAD ON)
if(_bk_from_maker OR BK_PRODUCT_FORMATS_NOT_INCLUDED)
  set(BK_DEFAULT_PLUGIN_IN_EVERY_PAYLOAD OFF)
endif()
set(_bk_default_tree_root "${_bk_generated}/default-plugin")
set(_bk_default_tree_depends "")
if(_bk_lacking_formats)
  include("${CMAKE_CURRENT_LIST_DIR}/DefaultPlugin.cmake")
  if(NOT TARGET bk_default_plugin_dsp)
    bk_add_default_plugin(bk_default_plugin "${_bk_default_tree_root}" "${BK_PRODUCT_VERSION}"
                          _bk_default_tree_depends)
  endif()
endif()

set(_bk_resource_paths "")
set(_bk_check_stamps "")
set(_bk_digest_arguments "")
set(_bk_digest_depends "")
set(_bk_payload_paths "")
# Ninja makes the folders of a command's outputs itself; Make does not.
file(MAKE_DIRECTORY "${_bk_generated}/checked" "${_bk_generated}/payloads")
foreach(_bk_name IN LISTS BK_RESOURCE_FILES)
  # The tool takes the items as one argument, separated by slashes, which no item's name holds.
  string(REPLACE ";" "/" _bk_item_argument "${_bk_payload_${_bk_name}_ITEMS}")
  # The installer reads a VST3 bundle's version from its moduleinfo.json: a product's one bundle named after it
  # must carry it. A plug-in build that writes none (DPF's) goes in from the format's folder, and the installer
  # keeps the version it installed.
  set(_bk_required "")
  if(NOT DEFINED _bk_payload_${_bk_name}_ROOT OR _bk_payload_${_bk_name}_ROOT STREQUAL _bk_override_dir)
    set(_bk_required ${_bk_payload_${_bk_name}_REQUIRED})
  endif()
  if(_bk_name IN_LIST _bk_override_names)
    set(_bk_path "${_bk_override_dir}/${_bk_name}")
    message(STATUS "Embedded resource ${_bk_name}: ${_bk_path}")
  elseif(DEFINED _bk_payload_${_bk_name}_ITEM)
    set(_bk_path "${_bk_generated}/payloads/${_bk_name}")
    set(_bk_tree_files "")
    set(_bk_entry_paths "")
    if(NOT _bk_name IN_LIST _bk_included_payloads)
      # A format the product does not come in: an empty resource, which the installer takes for no archive.
      set(_bk_tree "")
      message(STATUS "Embedded resource ${_bk_name}: none, ${_bk_payload_${_bk_name}_FORMAT} is not in "
                     "BK_PRODUCT_FORMATS")
      bk_write_if_changed("${_bk_path}" "")
    elseif(_bk_name IN_LIST _bk_override_trees)
      # The maker's plug-ins as their build left them: everything under each item goes in, in a fixed order,
      # with modes from the files. The tool refuses what the installer would not unpack as it is.
      set(_bk_tree "${_bk_payload_${_bk_name}_ROOT}")
      list(JOIN _bk_payload_${_bk_name}_ITEMS ", " _bk_items_text)
      list(LENGTH _bk_payload_${_bk_name}_ITEMS _bk_item_count)
      if(_bk_item_count EQUAL 1)
        message(STATUS "Embedded resource ${_bk_name}: made from ${_bk_tree}/${_bk_items_text}")
      else()
        message(STATUS "Embedded resource ${_bk_name}: made from ${_bk_tree}: ${_bk_item_count} items, "
                       "${_bk_items_text}")
      endif()
      # The tool lists every file and folder it zipped in a dependency file: a changed file, or one added to or
      # removed from any folder of the bundle, makes the archive again. (Listing them here instead would stop
      # at names CMake's own files cannot hold, before the tool could name what is wrong with them.)
      set(_bk_depfile "${_bk_generated}/payloads/${_bk_name}.d")
      file(RELATIVE_PATH _bk_depfile_target "${CMAKE_BINARY_DIR}" "${_bk_path}")
      set(_bk_depfile_option DEPFILE "${_bk_depfile}")
      if(NOT CMAKE_GENERATOR MATCHES "Ninja" AND CMAKE_VERSION VERSION_LESS 3.20)
        # Older CMake takes a dependency file from Ninja only: the bundle's files as they are now.
        set(_bk_depfile_option "")
        foreach(_bk_item IN LISTS _bk_payload_${_bk_name}_ITEMS)
          file(GLOB_RECURSE _bk_item_files "${_bk_tree}/${_bk_item}" "${_bk_tree}/${_bk_item}/*")
          list(APPEND _bk_tree_files ${_bk_item_files})
        endforeach()
      endif()
      add_custom_command(
        OUTPUT "${_bk_path}"
        COMMAND bk_resource_tool bundle "${_bk_path}" "${_bk_tree}" "${_bk_item_argument}" "${_bk_depfile}"
                "${_bk_depfile_target}" ${_bk_required}
        DEPENDS bk_resource_tool ${_bk_tree_files}
        ${_bk_depfile_option}
        COMMENT "Making payload archive ${_bk_name} from ${_bk_items_text}"
        VERBATIM)
    else()
      # The default plug-in's bundle, made by the build, with the entries it is known to hold.
      set(_bk_tree "${_bk_default_tree_root}/${_bk_payload_${_bk_name}_TREE}")
      set(_bk_tree_files ${_bk_default_tree_depends})
      add_custom_command(
        OUTPUT "${_bk_path}"
        COMMAND bk_resource_tool zip "${_bk_path}" "${_bk_tree}" ${_bk_payload_${_bk_name}_ENTRIES}
        DEPENDS bk_resource_tool ${_bk_tree_files}
        COMMENT "Making payload archive ${_bk_name}"
        VERBATIM)
    endif()
  else()
    set(_bk_path "${_bk_resource_root}/${_bk_name}")
    if(NOT EXISTS "${_bk_path}")
      message(FATAL_ERROR "${_bk_path}: resource file missing")
    endif()
  endif()

  set(_bk_stamp "-")
  if(_bk_name IN_LIST _bk_included_payloads)
    # The stamp holds the archive's SHA-256, taken while it is checked.
    set(_bk_stamp "${_bk_generated}/checked/${_bk_name}.checked")
    add_custom_command(
      OUTPUT "${_bk_stamp}"
      COMMAND bk_resource_tool check "${_bk_path}" "${_bk_item_argument}" "${_bk_stamp}" ${_bk_required}
      DEPENDS bk_resource_tool "${_bk_path}"
      COMMENT "Checking payload archive ${_bk_name}"
      VERBATIM)
    list(APPEND _bk_check_stamps "${_bk_stamp}")
    list(APPEND _bk_digest_depends "${_bk_stamp}")
  endif()
  if(DEFINED _bk_payload_${_bk_name}_ITEM)
    string(MAKE_C_IDENTIFIER "${_bk_name}" _bk_resource_name)
    list(APPEND _bk_digest_arguments "${_bk_resource_name}" "${_bk_path}" "${_bk_stamp}")
    list(APPEND _bk_digest_depends "${_bk_path}")
    list(APPEND _bk_payload_paths "${_bk_path}")
  endif()
  list(APPEND _bk_resource_paths "${_bk_path}")
endforeach()

# The archives above the threshold are left out of BinaryData.s and listed in appended-payloads.txt, which
# bk_embed_appended_payloads hands to the tool after each link; AppendedPayloads.h says which they are.
set(_bk_appended_list "${_bk_generated}/appended-payloads.txt")
set(_bk_binary_data_sources
  "${_bk_generated}/BinaryData.h"
  "${_bk_generated}/BinaryData.cpp"
  "${_bk_generated}/BinaryData.s"
  "${_bk_generated}/AppendedPayloads.h")
set(_bk_appendable_options "--append-above=${BK_APPEND_PAYLOADS_ABOVE}")
foreach(_bk_payload IN LISTS _bk_payload_names)
  list(APPEND _bk_appendable_options "--appendable=${_bk_payload}")
endforeach()
add_custom_command(
  OUTPUT ${_bk_binary_data_sources} "${_bk_appended_list}"
  COMMAND bk_resource_tool binarydata ${_bk_appendable_options} "${_bk_generated}" ${_bk_resource_paths}
  DEPENDS bk_resource_tool ${_bk_resource_paths} ${_bk_check_stamps}
  COMMENT "Generating BinaryData"
  VERBATIM)

# The SHA-256 and the size of each payload archive as it goes into the executable, from the checks' stamps; the
# installer checks them before it writes anything for that format.
add_custom_command(
  OUTPUT "${_bk_generated}/PayloadDigests.h"
  COMMAND bk_resource_tool digests "${_bk_generated}/PayloadDigests.h" ${_bk_digest_arguments}
  DEPENDS bk_resource_tool ${_bk_digest_depends}
  COMMENT "Recording the payload archives' SHA-256"
  VERBATIM)
list(APPEND _bk_binary_data_sources "${_bk_generated}/PayloadDigests.h" "${_bk_appended_list}")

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

# Appends the payload archives too large to link in after `target` once it is linked (and replaces what an earlier
# link left there), so that the executable carries every payload. Every executable that links bk_resources and
# reads the payloads calls it; a changed archive relinks them, so the append follows.
set_property(GLOBAL PROPERTY BK_APPENDED_PAYLOADS_LIST "${_bk_appended_list}")
set_property(GLOBAL PROPERTY BK_PAYLOAD_ARCHIVES "${_bk_payload_paths}")
function(bk_embed_appended_payloads target)
  get_property(list GLOBAL PROPERTY BK_APPENDED_PAYLOADS_LIST)
  get_property(archives GLOBAL PROPERTY BK_PAYLOAD_ARCHIVES)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND bk_resource_tool embed "$<TARGET_FILE:${target}>" "${list}"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${list}" ${archives})
endfunction()

# The files embedded, one path a line in table order, for the tests that compare them with the
# embedded bytes.
set(BK_RESOURCE_LIST_FILE "${_bk_generated}/resource-files.txt")
list(JOIN _bk_resource_paths "\n" _bk_resource_lines)
file(GENERATE OUTPUT "${BK_RESOURCE_LIST_FILE}" CONTENT "${_bk_resource_lines}\n")

# Each format's items, named by the maker's folder or after the product, for ProductInfo.h
# (bk_write_info_headers) and the record below.
foreach(_bk_payload IN LISTS _bk_payload_names)
  set(_bk_format "${_bk_payload_${_bk_payload}_FORMAT}")
  if(_bk_payload IN_LIST _bk_included_payloads)
    set(BK_ITEMS_${_bk_format} "${_bk_payload_${_bk_payload}_ITEMS}")
  else()
    set(BK_ITEMS_${_bk_format} "")
  endif()
endforeach()

# Another maker's or product's build that carries the default plug-in (the maker's folder held no plug-in) is
# for trying the installer out: the "Product:" line says so, and scripts/release refuses it unless asked.
set(BK_DEMO_PLUGIN_FORMATS "")
if(_bk_lacking_formats AND NOT (BK_MAKER_NAME STREQUAL "Brannock" AND BK_PRODUCT_NAME STREQUAL "Splintwood3"))
  set(BK_DEMO_PLUGIN_FORMATS "${_bk_lacking_formats}")
endif()

# The IDs the product's plug-ins carry. The default plug-in's are the ones it was built with (cmake/Product.cmake);
# a maker's are read from what goes in, item by item: the VST3 classes from moduleinfo.json (or from the binary's
# factory where the bundle has none), the LV2 plug-in URIs by lilv (lv2ls, with LV2_PATH at the bundle alone), the
# VST2 unique ID and the CLAP IDs from the binaries, loaded by a small host tool built here
# (resources/tools/PluginIds.cpp). A binary this machine cannot load gives "unknown" with the loader's reason.
set(BK_PLUGIN_IDS_FROM_MAKER OFF)
if(_bk_from_maker)
  set(BK_PLUGIN_IDS_FROM_MAKER ON)
  set(_bk_probe "${_bk_generated}/identity-probe")
  file(REMOVE_RECURSE "${_bk_probe}")
  file(MAKE_DIRECTORY "${_bk_probe}")
  set(_bk_ids_tool "${_bk_probe}/bk_plugin_ids")
  try_compile(_bk_ids_tool_built "${_bk_probe}/tool-build" SOURCES "${_bk_resource_root}/tools/PluginIds.cpp"
              CXX_STANDARD 17 LINK_LIBRARIES ${CMAKE_DL_LIBS} COPY_FILE "${_bk_ids_tool}"
              OUTPUT_VARIABLE _bk_ids_tool_log)
  if(NOT _bk_ids_tool_built)
    message(FATAL_ERROR "resources/tools/PluginIds.cpp does not compile:\n${_bk_ids_tool_log}")
  endif()
  find_program(BK_LV2LS lv2ls DOC "lilv's lv2ls, which lists the LV2 plug-ins of the maker's bundles")

  # Where the payload's items lie: in the maker's folder, or unpacked from the maker's archive.
  function(_bk_payload_root out payload)
    if(payload IN_LIST _bk_override_trees)
      set(${out} "${_bk_payload_${payload}_ROOT}" PARENT_SCOPE)
      return()
    endif()
    set(unpacked "${_bk_probe}/${payload}")
    file(MAKE_DIRECTORY "${unpacked}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${_bk_override_dir}/${payload}"
                    WORKING_DIRECTORY "${unpacked}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    set(${out} "${unpacked}" PARENT_SCOPE)
  endfunction()

  # The answer of `command`, one ID a line, as a space-separated list; or "unknown (<why>)".
  function(_bk_run_for_ids out)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE ids ERROR_VARIABLE why TIMEOUT 60)
    string(STRIP "${ids}" ids)
    string(REGEX REPLACE "[ \t\r]*\n[ \t\r\n]*" " " ids "${ids}")
    if(status EQUAL 0 AND NOT ids STREQUAL "")
      set(${out} "${ids}" PARENT_SCOPE)
    else()
      string(STRIP "${why}" why)
      string(REGEX REPLACE "\n.*" "" why "${why}")
      string(REPLACE ";" "," why "${why}")
      # The item is named beside the reason: the loader's path in it says nothing more.
      string(REGEX REPLACE " \\(required by [^)]*\\)" "" why "${why}")
      if(why STREQUAL "" AND status EQUAL 0)
        set(why "it names no plug-in")
      elseif(why STREQUAL "")
        set(why "the tool ended with ${status}")
      endif()
      set(${out} "unknown (${why})" PARENT_SCOPE)
    endif()
  endfunction()

  # The IDs in `text`: each match of `all_regex`, then the first group of `id_regex` in it, joined by spaces;
  # "unknown (<none_reason>)" when there is none.
  function(_bk_ids_matching out text all_regex id_regex none_reason)
    string(REGEX MATCHALL "${all_regex}" matches "${text}")
    set(ids "")
    foreach(match IN LISTS matches)
      string(REGEX MATCH "${id_regex}" found "${match}")
      list(APPEND ids "${CMAKE_MATCH_1}")
    endforeach()
    list(JOIN ids " " ids)
    if(ids STREQUAL "")
      set(ids "unknown (${none_reason})")
    endif()
    set(${out} "${ids}" PARENT_SCOPE)
  endfunction()

  # The IDs one item carries.
  function(_bk_item_ids out format path)
    get_filename_component(name "${path}" NAME)
    if(format STREQUAL "VST3")
      set(moduleinfo "${path}/Contents/Resources/moduleinfo.json")
      string(REGEX REPLACE "\\.vst3$" "" stem "${name}")
      if(EXISTS "${moduleinfo}")
        file(READ "${moduleinfo}" text)
        # The classes whose category is the audio module; the controller's class is not what hosts list.
        _bk_ids_matching(ids "${text}"
          "\"CID\"[ \t\r\n]*:[ \t\r\n]*\"[0-9A-Fa-f]+\"[^}]*\"Category\"[ \t\r\n]*:[ \t\r\n]*\"Audio Module Class\""
          "\"CID\"[ \t\r\n]*:[ \t\r\n]*\"([0-9A-Fa-f]+)\"" "moduleinfo.json names no audio module class")
      else()
        # The binary is named after the bundle; a bundle renamed after its build holds it under its old name.
        set(binary "${path}/Contents/x86_64-linux/${stem}.so")
        if(NOT EXISTS "${binary}")
          file(GLOB binary "${path}/Contents/x86_64-linux/*.so")
        endif()
        list(LENGTH binary binaries)
        if(binaries EQUAL 1)
          _bk_run_for_ids(ids "${_bk_ids_tool}" vst3 "${binary}")
        else()
          set(ids "unknown (neither Contents/Resources/moduleinfo.json nor Contents/x86_64-linux/${stem}.so)")
        endif()
      endif()
    elseif(format STREQUAL "LV2")
      if(NOT BK_LV2LS)
        set(ids "unknown (lv2ls, of Debian's lilv-utils, is not installed here)")
      else()
        # lilv reads the bundle alone: a folder on LV2_PATH that holds nothing but a link to it.
        string(SHA256 slot "${path}")
        set(search "${_bk_probe}/lv2-path/${slot}")
        file(MAKE_DIRECTORY "${search}")
        file(CREATE_LINK "${path}" "${search}/${name}" SYMBOLIC)
        _bk_run_for_ids(ids "${CMAKE_COMMAND}" -E env "LV2_PATH=${search}" "${BK_LV2LS}")
        if(ids STREQUAL "unknown (it names no plug-in)")
          set(ids "unknown (lilv finds no plug-in in the bundle's manifest.ttl)")
        endif()
      endif()
    else()
      set(binary "${path}")
      set(kind vst2)
      set(suffix so)
      if(format STREQUAL "CLAP")
        set(kind clap)
        set(suffix clap)
      endif()
      if(IS_DIRECTORY "${path}")
        # A folder-shaped plug-in: the binary named after the folder, or else the first one in it.
        string(REGEX REPLACE "\\.[^.]*$" "" stem "${name}")
        file(GLOB_RECURSE binaries "${path}/*.${suffix}")
        list(SORT binaries)
        list(GET binaries 0 binary)
        if(EXISTS "${path}/${stem}.${suffix}" AND NOT IS_DIRECTORY "${path}/${stem}.${suffix}")
          set(binary "${path}/${stem}.${suffix}")
        endif()
      endif()
      _bk_run_for_ids(ids "${_bk_ids_tool}" ${kind} "${binary}")
    endif()
    set(${out} "${ids}" PARENT_SCOPE)
  endfunction()

  foreach(_bk_id BK_PLUGIN_UNIQUE_ID BK_PLUGIN_LV2_URI BK_PLUGIN_CLAP_ID BK_PLUGIN_VST3_CLASS_ID)
    set(${_bk_id} "not included")
  endforeach()
  foreach(_bk_payload IN LISTS _bk_included_payloads)
    _bk_payload_root(_bk_root "${_bk_payload}")
    set(_bk_format "${_bk_payload_${_bk_payload}_FORMAT}")
    set(_bk_all_ids "")
    set(BK_ITEM_IDS_${_bk_format} "")
    set(BK_ITEM_IDS_SHOWN_${_bk_format} "")
    foreach(_bk_item IN LISTS _bk_payload_${_bk_payload}_ITEMS)
      _bk_item_ids(_bk_ids "${_bk_format}" "${_bk_root}/${_bk_item}")
      set(_bk_shown "${_bk_ids}")
      if(_bk_format STREQUAL "VST2" AND _bk_ids MATCHES "^(0x[0-9a-f]+) '(.+)'$")
        # The record keeps the number; the line shows its four characters too, as makers write them.
        set(_bk_ids "${CMAKE_MATCH_1}")
        set(_bk_shown "ID ${CMAKE_MATCH_1} ('${CMAKE_MATCH_2}')")
      elseif(_bk_format STREQUAL "VST2" AND _bk_ids MATCHES "^0x")
        set(_bk_shown "ID ${_bk_ids}")
      elseif(_bk_format STREQUAL "VST3" AND _bk_ids MATCHES "^[0-9A-Fa-f]")
        set(_bk_shown "class ${_bk_ids}")
      endif()
      list(APPEND _bk_all_ids "${_bk_ids}")
      list(APPEND BK_ITEM_IDS_${_bk_format} "${_bk_item}: ${_bk_ids}")
      list(APPEND BK_ITEM_IDS_SHOWN_${_bk_format} "${_bk_item} ${_bk_shown}")
    endforeach()
    list(JOIN _bk_all_ids " " _bk_all_ids)
    if(_bk_format STREQUAL "VST3")
      set(BK_PLUGIN_VST3_CLASS_ID "${_bk_all_ids}")
    elseif(_bk_format STREQUAL "LV2")
      set(BK_PLUGIN_LV2_URI "${_bk_all_ids}")
    elseif(_bk_format STREQUAL "VST2")
      set(BK_PLUGIN_UNIQUE_ID "${_bk_all_ids}")
    else()
      set(BK_PLUGIN_CLAP_ID "${_bk_all_ids}")
    endif()
  endforeach()
endif()
bk_record_product_identity()
