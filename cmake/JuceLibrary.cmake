# The framework scripts/install-deps installed into the user's cache (scripts/lib/juce-framework.sh);
# never the system's older one.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(bk_default_cache "$ENV{XDG_CACHE_HOME}")
else()
  set(bk_default_cache "$ENV{HOME}/.cache")
endif()
set(BK_JUCE_PREFIX "${bk_default_cache}/bk-installer/juce-8.0.6/install" CACHE PATH
  "Where scripts/install-deps installed the JUCE framework")
find_package(JUCE 8.0.6 EXACT CONFIG REQUIRED PATHS "${BK_JUCE_PREFIX}" NO_DEFAULT_PATH)

# bk_juce: the framework modules compiled once into a static library that the installer library,
# the executable, the tests and the benchmarks all link.
add_library(bk_juce STATIC)

target_link_libraries(bk_juce
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
  PUBLIC
    juce::juce_recommended_config_flags)

target_compile_definitions(bk_juce PUBLIC
  JUCE_STANDALONE_APPLICATION=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_XSHM=1
  # Fonts are the program's own embedded ones; without Fontconfig the one executable also runs where
  # the system's Fontconfig is missing or of another version.
  JUCE_USE_FONTCONFIG=0
  JUCE_MODAL_LOOPS_PERMITTED=0
  # Debian's framework source package ships without the bundled image and zlib sources: use the system's.
  JUCE_INCLUDE_PNGLIB_CODE=0
  JUCE_INCLUDE_JPEGLIB_CODE=0
  JUCE_INCLUDE_ZLIB_CODE=0
  JUCE_APPLICATION_NAME_STRING="bk_installer"
  JUCE_APPLICATION_VERSION_STRING="1.3.0")

# Users of the library see the module headers and settings the library was built with.
target_include_directories(bk_juce SYSTEM INTERFACE
  $<TARGET_PROPERTY:bk_juce,INCLUDE_DIRECTORIES>)

pkg_check_modules(BK_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg freetype2)
target_link_libraries(bk_juce PUBLIC PkgConfig::BK_IMAGE_LIBS ZLIB::ZLIB)
set_target_properties(bk_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
