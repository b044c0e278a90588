# bk_zip_reader: the installer's zip reader, its whole-entry inflater and the archives' SHA-256 (zip_reader/),
# without the framework: the build's resource tool records each archive's digest, the installer checks it.
#
# The digest is Nettle's, linked from its static archive so that the executable needs no libnettle at run time.
# The inflater uses libdeflate where it is found, linked from its static archive so that the shipped
# executable needs no libdeflate at run time; zlib otherwise, or when BK_USE_LIBDEFLATE is OFF.

include_guard(GLOBAL)

option(BK_USE_LIBDEFLATE "Inflate the payloads with libdeflate (linked statically) where it is found" ON)

find_package(ZLIB REQUIRED)
get_filename_component(_bk_zip_reader_root "${CMAKE_CURRENT_LIST_DIR}/.." REALPATH)

add_library(bk_zip_reader STATIC
  "${_bk_zip_reader_root}/zip_reader/EntryInflater.cpp"
  "${_bk_zip_reader_root}/zip_reader/PayloadDigest.cpp"
  "${_bk_zip_reader_root}/zip_reader/ZipDirectory.cpp")
target_include_directories(bk_zip_reader PUBLIC "${_bk_zip_reader_root}")
target_compile_features(bk_zip_reader PUBLIC cxx_std_17)
find_path(BK_NETTLE_INCLUDE_DIR nettle/sha2.h REQUIRED)
find_library(BK_NETTLE_STATIC_LIBRARY NAMES libnettle.a REQUIRED)
target_include_directories(bk_zip_reader PUBLIC "${BK_NETTLE_INCLUDE_DIR}")
target_link_libraries(bk_zip_reader PUBLIC ZLIB::ZLIB PRIVATE "${BK_NETTLE_STATIC_LIBRARY}")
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
