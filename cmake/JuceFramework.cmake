# Finds the JUCE framework that scripts/install-deps installed into the user's cache
# (scripts/lib/juce-framework.sh), of the version cmake/JuceVersion.txt names; never the system's older one.
# Included by cmake/JuceLibrary.cmake, and by scripts/bench-resources' small project, which only needs
# the framework's CMake functions.

include_guard(GLOBAL)

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/JuceVersion.txt" BK_JUCE_VERSION REGEX "^version=")
string(REGEX REPLACE "^version=" "" BK_JUCE_VERSION "${BK_JUCE_VERSION}")
if(NOT BK_JUCE_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "${CMAKE_CURRENT_LIST_DIR}/JuceVersion.txt: no version=<major>.<minor>.<patch> line")
endif()

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(bk_default_cache "$ENV{XDG_CACHE_HOME}")
else()
  set(bk_default_cache "$ENV{HOME}/.cache")
endif()
set(BK_JUCE_PREFIX "${bk_default_cache}/bk-installer/juce-${BK_JUCE_VERSION}/install" CACHE PATH
  "Where scripts/install-deps installed the JUCE framework")
find_package(JUCE ${BK_JUCE_VERSION} EXACT CONFIG REQUIRED PATHS "${BK_JUCE_PREFIX}" NO_DEFAULT_PATH)
