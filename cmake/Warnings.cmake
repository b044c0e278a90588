# Warning flags for the program's own code (the framework's sources are compiled without them).
option(BK_WERROR "Treat warnings in the program's own code as errors" OFF)

add_library(bk_warnings INTERFACE)
target_compile_options(bk_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wconversion -Wno-sign-conversion -Wunused -Wcast-align)
if(BK_WERROR)
  target_compile_options(bk_warnings INTERFACE -Werror)
endif()
