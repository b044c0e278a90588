include("${CMAKE_CURRENT_LIST_DIR}/JuceFramework.cmake")

# The framework in two layers, each module compiled once for the app, the tests and the benchmarks:
# bk_juce_core (juce_core alone), which the window-free installer core links, and bk_juce_gui (events,
# data structures, graphics, GUI basics and extra) on top of it. A module target carries its sources to
# whatever links it, so juce_core's are taken into bk_juce_core and removed from its target; the GUI
# modules, which depend on juce_core, would otherwise compile it a second time into bk_juce_gui.
set(bk_juce_definitions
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
  JUCE_INCLUDE_ZLIB_CODE=0)

get_target_property(bk_juce_core_sources juce_core INTERFACE_JUCE_MODULE_SOURCES)
add_library(bk_juce_core STATIC ${bk_juce_core_sources})
set_property(TARGET juce_core PROPERTY INTERFACE_SOURCES "")
target_link_libraries(bk_juce_core PRIVATE juce::juce_core PUBLIC juce::juce_recommended_config_flags ZLIB::ZLIB)

add_library(bk_juce_gui STATIC)
target_link_libraries(bk_juce_gui
  PRIVATE
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
  PUBLIC
    bk_juce_core)
pkg_check_modules(BK_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg freetype2)
target_link_libraries(bk_juce_gui PUBLIC PkgConfig::BK_IMAGE_LIBS)

foreach(bk_juce_layer IN ITEMS bk_juce_core bk_juce_gui)
  target_compile_definitions(${bk_juce_layer} PUBLIC ${bk_juce_definitions})
  # Users of a layer see the module headers and settings it was built with.
  target_include_directories(${bk_juce_layer} SYSTEM INTERFACE
    $<TARGET_PROPERTY:${bk_juce_layer},INCLUDE_DIRECTORIES>)
  set_target_properties(${bk_juce_layer} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endforeach()
