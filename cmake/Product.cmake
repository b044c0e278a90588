# The maker and the product this installer is built for: every name, version and text that says whose
# installer it is comes from these cache variables, so a maker builds one installer per product from this
# tree without editing any source. A bad value stops the configure step here, before anything is generated.
#
# Sets, for the rest of the build:
#   BK_PRODUCT_SHOWN_NAME    the product's name as users see it (the first underscore of the constant is a
#                            space); the default items are named after it
#   BK_ITEMS_VST3, BK_ITEMS_VST2, BK_ITEMS_CLAP, BK_ITEMS_LV2
#                            each format's items as named in its folder (empty for a format not included)
#   BK_MAKER_SHORT_NAME      what the settings file's note calls the maker's products ("any BK product")
#   BK_PLUGIN_LABEL          the default plug-in's label: the constant in letters, digits and underscores
#   BK_PLUGIN_UNIQUE_ID      the default plug-in's VST2 unique ID, also the third word of its VST3 class ID
#   BK_PLUGIN_LV2_URI, BK_PLUGIN_CLAP_ID
#   BK_LICENCE_PATH          the licence agreement's file, as an absolute path
# and the same values quoted as C++ string literals, with _LITERAL appended (BK_MAKER_NAME_LITERAL, ...).
# It writes the licence's bytes to generated/LicenceBytes.inc; bk_record_product_identity() writes the names and
# IDs to product-identity.txt, NAME=value a line, in the build folder, once the payloads are known.

include_guard(GLOBAL)

set(_bk_product_cmake_dir "${CMAKE_CURRENT_LIST_DIR}")

set(BK_MAKER_NAME "Brannock" CACHE STRING
  "The maker: the settings folder Music/<maker> that all of the maker's installers share, and the texts")
set(BK_PRODUCT_NAME "Splintwood3" CACHE STRING
  "The product constant: the stem of every installed item's name, with its first underscore shown as a space")
set(BK_PRODUCT_VERSION "3.3.0" CACHE STRING "The product's version, major.minor.micro, each 0 to 255")
set(BK_PRODUCT_PAGE_PATH "/pages/free-and-legacy" CACHE STRING
  "Path of the product page on BK_WEBSITE_HOST, opened by WEBSITE and MANUAL")
set(BK_LICENCE_FILE "${CMAKE_CURRENT_LIST_DIR}/../resources/licence-agreement.txt" CACHE FILEPATH
  "The licence agreement the EULA panel shows: a UTF-8 text file of at most 1 MiB")
set(BK_COPYRIGHT_LINE "© 2016-2025 Brannock, Inc. All rights reserved." CACHE STRING
  "The maker's one-line copyright notice at the foot of the support panel")

# The maker's addresses. Placeholders on reserved example domains until a maker sets them.
set(BK_WEBSITE_HOST "www.brannock.example" CACHE STRING "Host of the maker's web site, where the product page BK_PRODUCT_PAGE_PATH is")
set(BK_SUPPORT_MAIL "support@brannock.example" CACHE STRING "The maker's support e-mail address")
set(BK_DISCORD_INVITE "https://discord.example/invite/brannock" CACHE STRING "The maker's Discord invite link")
set(BK_PRODUCT_FORMATS "VST3;VST2;CLAP;LV2" CACHE STRING
  "The formats the product comes in, a list of VST3, VST2, CLAP and LV2; the others are not embedded and their \
rows read NOT INCLUDED")

# These go into links that the desktop's handler is started with through a shell: only characters that
# cannot end a quoted word or expand there are accepted.
if(NOT BK_WEBSITE_HOST MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "BK_WEBSITE_HOST must be a plain host name, got: ${BK_WEBSITE_HOST}")
endif()
if(NOT BK_SUPPORT_MAIL MATCHES "^[A-Za-z0-9._+-]+@[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "BK_SUPPORT_MAIL must be a plain e-mail address, got: ${BK_SUPPORT_MAIL}")
endif()
if(NOT BK_DISCORD_INVITE MATCHES "^https://[A-Za-z0-9.-]+(/[A-Za-z0-9._~/-]*)?$")
  message(FATAL_ERROR "BK_DISCORD_INVITE must be an https link of letters, digits and ._~/-, got: ${BK_DISCORD_INVITE}")
endif()

# bk_write_if_changed(<file> <content>): writes the file only when its content changes, so that configuring
# again rebuilds nothing that depends on it.
function(bk_write_if_changed file content)
  file(WRITE "${file}.new" "${content}")
  configure_file("${file}.new" "${file}" COPYONLY)
  file(REMOVE "${file}.new")
endfunction()

# Whether `text` is valid UTF-8: iconv refuses any byte sequence that is not.
function(_bk_is_utf8 out)
  execute_process(COMMAND printf "%s" "${ARGN}" COMMAND iconv -f UTF-8 -t UTF-8
                  OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status)
  if(status EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The first control character in `text` (as "0x1b"), or "" when it has none.
function(_bk_control_character out text)
  set(${out} "" PARENT_SCOPE)
  foreach(code RANGE 1 31)
    string(ASCII ${code} character)
    string(FIND "${text}" "${character}" at)
    if(NOT at EQUAL -1)
      math(EXPR code_hex "${code}" OUTPUT_FORMAT HEXADECIMAL)
      set(${out} "${code_hex}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  string(ASCII 127 delete)
  string(FIND "${text}" "${delete}" at)
  if(NOT at EQUAL -1)
    set(${out} "0x7f" PARENT_SCOPE)
  endif()
endfunction()

# Names become folder and file names in the user's home, so each must be one plain file-name component.
# A semicolon would split the name in CMake's lists of archive entries. `out` is what is wrong with `value`
# ("holds a slash", ...), or "" when nothing is.
function(bk_name_problem out value)
  string(LENGTH "${value}" bytes)
  _bk_control_character(control "${value}")
  _bk_is_utf8(utf8 "${value}")
  set(problem "")
  if(value STREQUAL "")
    set(problem "is empty")
  elseif(value STREQUAL "." OR value STREQUAL "..")
    set(problem "is \"${value}\"")
  elseif(value MATCHES "/")
    set(problem "holds a slash")
  elseif(NOT control STREQUAL "")
    set(problem "holds the control character ${control}")
  elseif(bytes GREATER 64)
    set(problem "is ${bytes} bytes long, more than 64")
  elseif(NOT utf8)
    set(problem "is not valid UTF-8")
  elseif(value MATCHES ";")
    set(problem "holds a semicolon, which CMake reads as a list separator")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

function(_bk_check_name variable)
  bk_name_problem(problem "${${variable}}")
  if(NOT problem STREQUAL "")
    message(FATAL_ERROR "${variable} must be a plain file-name component of at most 64 bytes; the value "
                        "\"${${variable}}\" ${problem}")
  endif()
endfunction()

_bk_check_name(BK_MAKER_NAME)
_bk_check_name(BK_PRODUCT_NAME)

if(NOT BK_PRODUCT_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "BK_PRODUCT_VERSION must be three numbers separated by dots, such as 3.3.0; got "
                      "\"${BK_PRODUCT_VERSION}\"")
endif()
foreach(part "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
  # The plug-in formats keep each part in one byte.
  if(part GREATER 255)
    message(FATAL_ERROR "BK_PRODUCT_VERSION: each number is at most 255; got \"${BK_PRODUCT_VERSION}\"")
  endif()
endforeach()

# The page is opened through the desktop's handler, which a shell starts: only characters that cannot end a
# quoted word or expand there.
if(NOT BK_PRODUCT_PAGE_PATH MATCHES "^/[A-Za-z0-9._~/-]*$")
  message(FATAL_ERROR "BK_PRODUCT_PAGE_PATH must be a path that starts with / and holds only letters, digits "
                      "and ._~/-; got \"${BK_PRODUCT_PAGE_PATH}\"")
endif()

_bk_control_character(_bk_control "${BK_COPYRIGHT_LINE}")
_bk_is_utf8(_bk_utf8 "${BK_COPYRIGHT_LINE}")
if(NOT _bk_control STREQUAL "" OR NOT _bk_utf8)
  message(FATAL_ERROR "BK_COPYRIGHT_LINE must be one line of UTF-8 text; got \"${BK_COPYRIGHT_LINE}\"")
endif()

get_filename_component(BK_LICENCE_PATH "${BK_LICENCE_FILE}" ABSOLUTE)
if(NOT EXISTS "${BK_LICENCE_PATH}" OR IS_DIRECTORY "${BK_LICENCE_PATH}")
  message(FATAL_ERROR "BK_LICENCE_FILE: ${BK_LICENCE_PATH} is not a file")
endif()
file(SIZE "${BK_LICENCE_PATH}" _bk_licence_size)
if(_bk_licence_size GREATER 1048576)
  message(FATAL_ERROR "BK_LICENCE_FILE: ${BK_LICENCE_PATH} is ${_bk_licence_size} bytes; at most 1 MiB (1048576) "
                      "is shown")
endif()
execute_process(COMMAND iconv -f UTF-8 -t UTF-8 "${BK_LICENCE_PATH}" OUTPUT_QUIET ERROR_QUIET
                RESULT_VARIABLE _bk_licence_status)
if(NOT _bk_licence_status EQUAL 0)
  message(FATAL_ERROR "BK_LICENCE_FILE: ${BK_LICENCE_PATH} is not UTF-8 text")
endif()
file(READ "${BK_LICENCE_PATH}" _bk_licence_hex HEX)
# The panel shows the text without the line feeds that editors end a file with.
string(REGEX REPLACE "(0a)+$" "" _bk_licence_hex "${_bk_licence_hex}")
if(_bk_licence_hex STREQUAL "")
  message(FATAL_ERROR "BK_LICENCE_FILE: ${BK_LICENCE_PATH} is empty")
endif()
string(REGEX REPLACE "(..)" "0x\\1," _bk_licence_bytes "${_bk_licence_hex}")
string(FIND "${_bk_licence_bytes}" "0x00," _bk_nul)
if(NOT _bk_nul EQUAL -1)
  message(FATAL_ERROR "BK_LICENCE_FILE: ${BK_LICENCE_PATH} holds a NUL byte; it must be text")
endif()
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${BK_LICENCE_PATH}")

# The formats, in the installer's format order. A format not listed is not embedded, and the installer never
# touches its folder.
set(_bk_all_formats VST3 VST2 CLAP LV2)
set(_bk_format_suffixes .vst3 .so .clap .lv2)
if(BK_PRODUCT_FORMATS STREQUAL "")
  message(FATAL_ERROR "BK_PRODUCT_FORMATS must name at least one of VST3, VST2, CLAP and LV2; it is empty")
endif()
set(_bk_seen_formats "")
foreach(_bk_format IN LISTS BK_PRODUCT_FORMATS)
  if(NOT _bk_format IN_LIST _bk_all_formats)
    message(FATAL_ERROR "BK_PRODUCT_FORMATS must be a list of VST3, VST2, CLAP and LV2 (separated by ;); "
                        "\"${_bk_format}\" is none of them")
  endif()
  if(_bk_format IN_LIST _bk_seen_formats)
    message(FATAL_ERROR "BK_PRODUCT_FORMATS names ${_bk_format} twice")
  endif()
  list(APPEND _bk_seen_formats "${_bk_format}")
endforeach()
set(BK_PRODUCT_FORMATS_IN_ORDER "")
set(BK_PRODUCT_FORMATS_NOT_INCLUDED "")
set(BK_FORMAT_INCLUDED_FLAGS "")
foreach(_bk_format IN LISTS _bk_all_formats)
  if(_bk_format IN_LIST BK_PRODUCT_FORMATS)
    list(APPEND BK_PRODUCT_FORMATS_IN_ORDER "${_bk_format}")
    list(APPEND BK_FORMAT_INCLUDED_FLAGS true)
  else()
    list(APPEND BK_PRODUCT_FORMATS_NOT_INCLUDED "${_bk_format}")
    list(APPEND BK_FORMAT_INCLUDED_FLAGS false)
  endif()
endforeach()
list(JOIN BK_FORMAT_INCLUDED_FLAGS ", " BK_FORMAT_INCLUDED_FLAGS)

# Every value is valid from here on.

set(BK_PRODUCT_SHOWN_NAME "${BK_PRODUCT_NAME}")
if(BK_PRODUCT_NAME MATCHES "^([^_]*)_(.*)$")
  set(BK_PRODUCT_SHOWN_NAME "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
endif()

# Each included format's items, as they are named in the format's folder: by default the one item named after
# the product. The maker's own plug-ins may name any number of items per format; the lists are read when the
# headers are written (bk_write_info_headers), so they may be set again until then.
foreach(_bk_format _bk_suffix IN ZIP_LISTS _bk_all_formats _bk_format_suffixes)
  if(_bk_format IN_LIST BK_PRODUCT_FORMATS)
    set(BK_ITEMS_${_bk_format} "${BK_PRODUCT_SHOWN_NAME}${_bk_suffix}")
  else()
    set(BK_ITEMS_${_bk_format} "")
  endif()
endforeach()
# Brannock's note has always said "any BK product"; another maker's says its own name.
if(BK_MAKER_NAME STREQUAL "Brannock")
  set(BK_MAKER_SHORT_NAME "BK")
else()
  set(BK_MAKER_SHORT_NAME "${BK_MAKER_NAME}")
endif()

string(REGEX REPLACE "[^A-Za-z0-9_]" "_" BK_PLUGIN_LABEL "${BK_PRODUCT_NAME}")

# The plug-in's IDs. Hosts remember a plug-in by them, so the IDs Splintwood3 shipped with stay; any other
# product's come from its maker and name: a hash for the numeric ID, the lower-case names with every other
# byte percent-encoded for the URI and the CLAP ID. Two products that differ only in letter case share the
# URI and the CLAP ID.
function(_bk_id_component out text)
  string(TOLOWER "${text}" lower)
  string(HEX "${lower}" hex)
  string(REGEX MATCHALL ".." bytes "${hex}")
  set(encoded "")
  foreach(byte IN LISTS bytes)
    if(byte MATCHES "^(3[0-9]|6[1-9a-f]|7[0-9a]|2d)$") # 0-9, a-z, -
      math(EXPR code "0x${byte}")
      string(ASCII ${code} character)
      string(APPEND encoded "${character}")
    else()
      string(TOUPPER "${byte}" upper)
      string(APPEND encoded "%${upper}")
    endif()
  endforeach()
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()
_bk_id_component(_bk_maker_id "${BK_MAKER_NAME}")
_bk_id_component(_bk_product_id "${BK_PRODUCT_NAME}")
set(BK_PLUGIN_LV2_URI "urn:${_bk_maker_id}:${_bk_product_id}")
set(BK_PLUGIN_CLAP_ID "example.${_bk_maker_id}.${_bk_product_id}")
if(BK_MAKER_NAME STREQUAL "Brannock" AND BK_PRODUCT_NAME STREQUAL "Splintwood3")
  set(BK_PLUGIN_UNIQUE_ID "0x426b5333") # 'BkS3'
else()
  # The first 31 bits of the SHA-256 of maker and product: positive, as VST2 hosts expect.
  string(SHA256 _bk_identity_hash "${BK_MAKER_NAME}/${BK_PRODUCT_NAME}")
  string(SUBSTRING "${_bk_identity_hash}" 0 8 _bk_identity_bits)
  math(EXPR BK_PLUGIN_UNIQUE_ID "0x${_bk_identity_bits} & 0x7fffffff" OUTPUT_FORMAT HEXADECIMAL)
endif()

# C++ string literals of the values, for the generated headers.
function(_bk_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()
foreach(_bk_variable BK_MAKER_NAME BK_MAKER_SHORT_NAME BK_PRODUCT_NAME BK_PRODUCT_SHOWN_NAME BK_PRODUCT_VERSION
                     BK_PRODUCT_PAGE_PATH BK_COPYRIGHT_LINE BK_PLUGIN_LABEL BK_PLUGIN_LV2_URI BK_PLUGIN_CLAP_ID
                     BK_WEBSITE_HOST BK_SUPPORT_MAIL BK_DISCORD_INVITE)
  _bk_literal(${_bk_variable}_LITERAL "${${_bk_variable}}")
endforeach()

# The licence's bytes as an array, beside the generated headers.
bk_write_if_changed("${CMAKE_CURRENT_BINARY_DIR}/generated/LicenceBytes.inc"
                    "// The licence agreement's UTF-8 bytes, from ${BK_LICENCE_PATH}\n${_bk_licence_bytes}0x00\n")

# bk_record_product_identity(): the same facts for the tests and scripts that check what a build made, one
# NAME=value a line in product-identity.txt, and the configure step's "Product:" line. Called once the payloads
# are known (cmake/EmbeddedResources.cmake): a maker's own plug-ins carry their own IDs, which it sets before the
# call in BK_PLUGIN_UNIQUE_ID, BK_PLUGIN_LV2_URI, BK_PLUGIN_CLAP_ID and BK_PLUGIN_VST3_CLASS_ID (every ID of the
# format, space-separated) and, item by item, in BK_ITEM_IDS_<format> ("<item>: <IDs>" a list element, as the
# record keeps them) and BK_ITEM_IDS_SHOWN_<format> (as the line shows them). BK_DEMO_PLUGIN_FORMATS names the
# formats that carry the default plug-in in another maker's or product's build.
function(bk_record_product_identity)
  set(lines "")
  set(variables BK_MAKER_NAME BK_PRODUCT_NAME BK_PRODUCT_SHOWN_NAME BK_PRODUCT_VERSION BK_PLUGIN_LABEL
                BK_PLUGIN_UNIQUE_ID BK_PLUGIN_LV2_URI BK_PLUGIN_CLAP_ID)
  if(DEFINED BK_PLUGIN_VST3_CLASS_ID)
    list(APPEND variables BK_PLUGIN_VST3_CLASS_ID)
  endif()
  foreach(variable IN LISTS variables)
    string(APPEND lines "${variable}=${${variable}}\n")
  endforeach()
  # Only where it is not the default, so that a default build's record stays as it always was.
  if(BK_PRODUCT_FORMATS_NOT_INCLUDED)
    string(APPEND lines "BK_PRODUCT_FORMATS=${BK_PRODUCT_FORMATS_IN_ORDER}\n")
  endif()
  if(BK_PLUGIN_IDS_FROM_MAKER)
    foreach(format IN LISTS BK_PRODUCT_FORMATS_IN_ORDER)
      list(JOIN BK_ITEM_IDS_${format} "; " ids)
      string(APPEND lines "BK_ITEMS_${format}=${BK_ITEMS_${format}}\nBK_ITEM_IDS_${format}=${ids}\n")
    endforeach()
  endif()
  if(BK_DEMO_PLUGIN_FORMATS)
    string(APPEND lines "BK_DEMO_PLUGIN=${BK_DEMO_PLUGIN_FORMATS}\n")
  endif()
  bk_write_if_changed("${CMAKE_BINARY_DIR}/product-identity.txt" "${lines}")

  if(BK_PLUGIN_IDS_FROM_MAKER)
    set(ids "")
    list(JOIN BK_PRODUCT_FORMATS_IN_ORDER ", " shown_formats)
    foreach(format IN LISTS BK_PRODUCT_FORMATS_IN_ORDER)
      list(JOIN BK_ITEM_IDS_SHOWN_${format} ", " items)
      list(APPEND ids "${format} ${items}")
    endforeach()
    list(JOIN ids "; " ids)
    message(STATUS "Product: ${BK_MAKER_NAME} ${BK_PRODUCT_SHOWN_NAME} ${BK_PRODUCT_VERSION}, the maker's plug-ins "
                   "in ${shown_formats} (${ids})")
  else()
    set(formats "")
    if(BK_PRODUCT_FORMATS_NOT_INCLUDED)
      list(JOIN BK_PRODUCT_FORMATS_IN_ORDER ", " formats)
      set(formats " in ${formats}")
    endif()
    set(demo "")
    if(BK_DEMO_PLUGIN_FORMATS)
      # Said where it cannot be missed: such an installer is for trying the installer, not for shipping.
      set(demo ", carrying the demo plug-in, not the maker's")
    endif()
    message(STATUS "Product: ${BK_MAKER_NAME} ${BK_PRODUCT_SHOWN_NAME} ${BK_PRODUCT_VERSION}${formats} (plug-in ID "
                   "${BK_PLUGIN_UNIQUE_ID}, ${BK_PLUGIN_LV2_URI}, ${BK_PLUGIN_CLAP_ID})${demo}")
  endif()
endfunction()

# bk_write_info_headers(<folder>): writes the headers that hand the code these facts, the only way they reach
# C++ (no compile definitions, so a changed fact recompiles only the sources that include its header):
# ProjectInfo.h, the installer's own name and version (the enclosing project()'s; versionNumber holds major,
# minor and patch in bits 16, 8 and 0); ProductInfo.h, the maker and the product above; MakerLinks.h, the
# maker's addresses. configure_file() leaves a header whose text is unchanged as it was.
function(bk_write_info_headers folder)
  math(EXPR BK_VERSION_NUMBER
    "(${PROJECT_VERSION_MAJOR} << 16) | (${PROJECT_VERSION_MINOR} << 8) | ${PROJECT_VERSION_PATCH}"
    OUTPUT_FORMAT HEXADECIMAL)
  set(BK_FORMAT_ITEMS_LITERALS "")
  foreach(format IN LISTS _bk_all_formats)
    list(JOIN BK_ITEMS_${format} "\n" items)
    _bk_literal(literal "${items}")
    string(REPLACE "\n" "\\n" literal "${literal}")
    list(APPEND BK_FORMAT_ITEMS_LITERALS "${literal}")
  endforeach()
  list(JOIN BK_FORMAT_ITEMS_LITERALS ", " BK_FORMAT_ITEMS_LITERALS)
  configure_file("${_bk_product_cmake_dir}/ProjectInfo.h.in" "${folder}/ProjectInfo.h" @ONLY)
  configure_file("${_bk_product_cmake_dir}/ProductInfo.h.in" "${folder}/ProductInfo.h" @ONLY)
  configure_file("${_bk_product_cmake_dir}/MakerLinks.h.in" "${folder}/MakerLinks.h" @ONLY)
endfunction()
