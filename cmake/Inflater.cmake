# bk_inflater: the installer's zip reader and its whole-entry inflater, without the framework.
#
# The inflater uses libdeflate where it is found, linked from its static archive so that the shipped
# executable needs no libdeflate at run time; zlib otherwise, or when BK_USE_LIBDEFLATE is OFF.

include_guard(GLOBAL)

option(BK_USE_LIBDEFLATE "Inflate the payloads with libdeflate (linked statically) where it is found" ON)

find_package(ZLIB REQUIRED)
get_filename_component(_bk_inflater_root "${CMAKE_CURRENT_LIST_DIR}/.." REALPATH)

add_library(bk_inflater STATIC
  "${_bk_inflater_root}/installer/EntryInflater.cpp"
  "${_bk_inflater_root}/installer/ZipDirectory.cpp")
target_include_directories(bk_inflater PUBLIC "${_bk_inflater_root}")
target_compile_features(bk_inflater PUBLIC cxx_std_17)
target_link_libraries(bk_inflater PUBLIC ZLIB::ZLIB)
if(TARGET bk_warnings)
  target_link_libraries(bk_inflater PRIVATE bk_warnings)
endif()

set(BK_INFLATER_LIBRARY zlib)
if(BK_USE_LIBDEFLATE)
  find_path(BK_LIBDEFLATE_INCLUDE_DIR libdeflate.h)
  find_library(BK_LIBDEFLATE_STATIC_LIBRARY NAMES libdeflate.a)
  if(BK_LIBDEFLATE_INCLUDE_DIR AND BK_LIBDEFLATE_STATIC_LIBRARY)
    set(BK_INFLATER_LIBRARY libdeflate)
    target_include_directories(bk_inflater PRIVATE "${BK_LIBDEFLATE_INCLUDE_DIR}")
    target_compile_definitions(bk_inflater PRIVATE BK_HAVE_LIBDEFLATE=1)
    target_link_libraries(bk_inflater PRIVATE "${BK_LIBDEFLATE_STATIC_LIBRARY}")
  else()
    message(STATUS "libdeflate's header or static library not found: the payloads are inflated with zlib")
  endif()
endif()
message(STATUS "Payloads are inflated with ${BK_INFLATER_LIBRARY}")
