# The hardening set distributions build their own packages with (Debian's hardening=+all, what Ubuntu
# and Fedora give theirs): the executable and the plug-in binaries it installs run inside musicians'
# sessions, where a memory fault costs hours of work.
#
#   bk_harden_directory()         every target defined after it in this directory and below; the top
#                                 CMakeLists.txt calls it once
#   bk_harden_target(<target> <ALWAYS_OPTIMISED|BUILD_TYPE>)
#                                 one target whose options are set on their own (the default plug-in,
#                                 cmake/DefaultPlugin.cmake); ALWAYS_OPTIMISED when it is compiled with
#                                 -O2 in every build type
#
# _FORTIFY_SOURCE needs optimisation, so Debug builds go without it; so do sanitized builds, where
# the fortified copies would hide the calls from AddressSanitizer's own checks of the same bounds.
# PIE comes from POSITION_INDEPENDENT_CODE (policy CMP0083, checked below).

include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(BK_HARDENING_COMPILE_OPTIONS -fstack-protector-strong -Wformat -Werror=format-security)
# GCC 8 and clang 11 have stack-clash protection; -fcf-protection exists only where the target has
# control-flow enforcement (x86).
foreach(_bk_flag IN ITEMS -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "BK_COMPILER_HAS${_bk_flag}" _bk_have)
  check_cxx_compiler_flag(${_bk_flag} ${_bk_have})
  if(${_bk_have})
    list(APPEND BK_HARDENING_COMPILE_OPTIONS ${_bk_flag})
  endif()
endforeach()
# A compiler that sets its own level (Ubuntu's) would warn about the redefinition.
set(BK_HARDENING_FORTIFY_OPTIONS -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
set(BK_HARDENING_LINK_OPTIONS -Wl,-z,relro,-z,now -Wl,-z,noexecstack)

check_pie_supported(LANGUAGES C CXX)

# The options as generator expressions: C and C++ only (the embedded resources' assembler file takes
# none of them), fortification only where optimised.
set(_bk_c_cxx "$<COMPILE_LANGUAGE:C,CXX>")
set(_bk_fortify_when_optimised
  "$<$<AND:${_bk_c_cxx},$<NOT:$<CONFIG:Debug>>>:${BK_HARDENING_FORTIFY_OPTIONS}>")

macro(bk_harden_directory)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options("$<${_bk_c_cxx}:${BK_HARDENING_COMPILE_OPTIONS}>")
  # A sanitized build has its -fsanitize options by now, whether from BK_SANITIZE or from a project that
  # includes this one (tests/fuzz).
  get_directory_property(_bk_directory_options COMPILE_OPTIONS)
  if(NOT BK_SANITIZE AND NOT _bk_directory_options MATCHES "-fsanitize=")
    add_compile_options("${_bk_fortify_when_optimised}")
  endif()
  add_link_options(${BK_HARDENING_LINK_OPTIONS})
endmacro()

function(bk_harden_target target optimisation)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE "$<${_bk_c_cxx}:${BK_HARDENING_COMPILE_OPTIONS}>")
  if(optimisation STREQUAL "ALWAYS_OPTIMISED")
    target_compile_options(${target} PRIVATE "$<${_bk_c_cxx}:${BK_HARDENING_FORTIFY_OPTIONS}>")
  elseif(optimisation STREQUAL "BUILD_TYPE")
    target_compile_options(${target} PRIVATE "${_bk_fortify_when_optimised}")
  else()
    message(FATAL_ERROR "bk_harden_target: ALWAYS_OPTIMISED or BUILD_TYPE, got: ${optimisation}")
  endif()
  target_link_options(${target} PRIVATE ${BK_HARDENING_LINK_OPTIONS})
endfunction()
