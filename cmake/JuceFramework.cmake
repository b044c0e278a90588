# Finds the JUCE framework that scripts/install-deps installed into the user's cache
# (scripts/lib/juce-framework.sh), of the version cmake/JuceVersion.txt names; never the system's older one.
# Included by cmake/JuceLibrary.cmake, and by scripts/bench-resources' small project, which only needs
# the framework's CMake functions.

include_guard(GLOBAL)

set(_bk_juce_version_file "${CMAKE_CURRENT_LIST_DIR}/JuceVersion.txt")
# A new version there reconfigures every build folder, which then looks for that version.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_bk_juce_version_file}")
file(STRINGS "${_bk_juce_version_file}" BK_JUCE_VERSION REGEX "^version=")
string(REGEX REPLACE "^version=" "" BK_JUCE_VERSION "${BK_JUCE_VERSION}")
if(NOT BK_JUCE_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "${_bk_juce_version_file}: no version=<major>.<minor>.<patch> line")
endif()

# Empty: the version's folder in the cache, so that the cache keeps no path of an earlier version.
set(BK_JUCE_PREFIX "" CACHE PATH
  "Where the JUCE framework is installed (empty: where scripts/install-deps installs it)")
set(_bk_juce_prefix "${BK_JUCE_PREFIX}")
if(NOT _bk_juce_prefix)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_bk_juce_prefix "$ENV{XDG_CACHE_HOME}")
  else()
    set(_bk_juce_prefix "$ENV{HOME}/.cache")
  endif()
  string(APPEND _bk_juce_prefix "/bk-installer/juce-${BK_JUCE_VERSION}/install")
endif()
find_package(JUCE ${BK_JUCE_VERSION} EXACT CONFIG REQUIRED PATHS "${_bk_juce_prefix}" NO_DEFAULT_PATH)
