# Compiles a one-line source including HEADER with the include folders INCLUDES and definitions DEFINITIONS (lists),
# and checks the result is EXPECTED: "compiles", or "not found" (the compiler stops at that very include, not at
# some other fault, so a broken header cannot pass for a hidden one).
foreach(required COMPILER HEADER EXPECTED WORK_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not given")
  endif()
endforeach()

file(MAKE_DIRECTORY "${WORK_DIR}")
set(source "${WORK_DIR}/probe.cpp")
file(WRITE "${source}" "#include \"${HEADER}\"\n")

set(arguments -std=c++17 -fsyntax-only)
foreach(folder IN LISTS INCLUDES)
  list(APPEND arguments "-I${folder}")
endforeach()
foreach(definition IN LISTS DEFINITIONS)
  list(APPEND arguments "-D${definition}")
endforeach()

execute_process(COMMAND "${COMPILER}" ${arguments} "${source}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

string(REGEX REPLACE "([][+.*?^$()|\\\\])" "\\\\\\1" header_pattern "${HEADER}")
if(EXPECTED STREQUAL "compiles")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "\"${HEADER}\" should compile here and does not:\n${output}")
  endif()
elseif(EXPECTED STREQUAL "not found")
  if(result EQUAL 0)
    message(FATAL_ERROR "\"${HEADER}\" is visible to a layer below it: the include compiled")
  endif()
  if(NOT output MATCHES "probe\\.cpp:1:[0-9]+: fatal error: ${header_pattern}: No such file or directory")
    message(FATAL_ERROR "\"${HEADER}\" should be missing here, but the compile failed otherwise:\n${output}")
  endif()
else()
  message(FATAL_ERROR "EXPECTED is \"compiles\" or \"not found\", not \"${EXPECTED}\"")
endif()
