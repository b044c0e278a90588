# Each layer's target publishes its own folder alone: the folder is reached through a folder of the build tree
# that holds nothing but a link to it, so `#include "folder/Header.h"` resolves for a target that links the layer
# and for no other. A header of a layer above is not found, and a reach upwards fails to compile.

include_guard(GLOBAL)

# Publishes the folder of the calling CMakeLists.txt as `target`'s headers.
function(bk_publish_folder target)
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(staging "${PROJECT_BINARY_DIR}/layers/${target}")
  file(MAKE_DIRECTORY "${staging}")
  # A link left by a source tree that has since moved is made again.
  if(IS_SYMLINK "${staging}/${folder}")
    file(READ_SYMLINK "${staging}/${folder}" linked)
    if(NOT linked STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      file(REMOVE "${staging}/${folder}")
    endif()
  endif()
  if(NOT EXISTS "${staging}/${folder}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${staging}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC "${staging}")
endfunction()
