# bk_zip_reader: the installer's zip reader and its whole-entry inflater (zip_reader/), without the framework.
#
# The inflater uses libdeflate where it is found, linked from its static archive so that the shipped
# executable needs no libdeflate at run time; zlib otherwise, or when BK_USE_LIBDEFLATE is OFF.

include_guard(GLOBAL)

option(BK_USE_LIBDEFLATE "Inflate the payloads with libdeflate (linked statically) where it is found" ON)

find_package(ZLIB REQUIRED)
get_filename_component(_bk_zip_reader_root "${CMAKE_CURRENT_LIST_DIR}/.." REALPATH)

add_library(bk_zip_reader STATIC
  "${_bk_zip_reader_root}/zip_reader/EntryInflater.cpp"
  "${_bk_zip_reader_root}/zip_reader/ZipDirectory.cpp")
target_include_directories(bk_zip_reader PUBLIC "${_bk_zip_reader_root}")
target_compile_features(bk_zip_reader PUBLIC cxx_std_17)
target_link_libraries(bk_zip_reader PUBLIC ZLIB::ZLIB)
if(TARGET bk_warnings)
  target_link_libraries(bk_zip_reader PRIVATE bk_warnings)
endif()

set(BK_INFLATER_LIBRARY zlib)
if(BK_USE_LIBDEFLATE)
  find_path(BK_LIBDEFLATE_INCLUDE_DIR libdeflate.h)
  find_library(BK_LIBDEFLATE_STATIC_LIBRARY NAMES libdeflate.a)
  if(BK_LIBDEFLATE_INCLUDE_DIR AND BK_LIBDEFLATE_STATIC_LIBRARY)
    set(BK_INFLATER_LIBRARY libdeflate)
    target_include_directories(bk_zip_reader PRIVATE "${BK_LIBDEFLATE_INCLUDE_DIR}")
    target_compile_definitions(bk_zip_reader PRIVATE BK_HAVE_LIBDEFLATE=1)
    target_link_libraries(bk_zip_reader PRIVATE "${BK_LIBDEFLATE_STATIC_LIBRARY}")
  else()
    message(STATUS "libdeflate's header or static library not found: the payloads are inflated with zlib")
  endif()
endif()
message(STATUS "Payloads are inflated with ${BK_INFLATER_LIBRARY}")
