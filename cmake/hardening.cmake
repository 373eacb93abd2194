# Hardening for every GCC or Clang build: PIE, stack protector, fortified libc calls when
# optimising, stack-clash protection, CET on x86-64, and read-only relocations bound at start.
# A flag of a family that CXXFLAGS or LDFLAGS already set (dpkg-buildflags in a package build, or a
# user's -fno-... ) is left to them, so nothing is doubled or contradicted.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()
include(CheckCXXCompilerFlag)

set(cardroll_given_compile_flags "${CMAKE_CXX_FLAGS}")
set(cardroll_given_link_flags "${CMAKE_EXE_LINKER_FLAGS}")

# cardroll_harden(FAMILY_REGEX FLAG...): FLAG... for compiling, unless CXXFLAGS match the family.
function(cardroll_harden family)
  if(NOT cardroll_given_compile_flags MATCHES "${family}")
    add_compile_options(${ARGN})
  endif()
endfunction()

# -fPIE, not CMake's POSITION_INDEPENDENT_CODE: that compiles the static libraries with -fPIC, whose
# interposable functions GCC does not inline, which costs the listing about 7% more instructions.
# Every library here is static and linked only into programs.
if(NOT cardroll_given_compile_flags MATCHES "-f(no-)?(pie|PIE|pic|PIC)|-no-pie|pie-compile")
  add_compile_options(-fPIE)
  add_link_options(-pie)
endif()
cardroll_harden("-f(no-)?stack-protector" -fstack-protector-strong)
# AddressSanitizer replaces the very functions that fortification wraps; the two do not mix.
if(NOT (CARDROLL_SANITIZE OR CARDROLL_FUZZ))
  cardroll_harden("_FORTIFY_SOURCE"
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
endif()
check_cxx_compiler_flag(-fstack-clash-protection cardroll_has_stack_clash_protection)
if(cardroll_has_stack_clash_protection)
  cardroll_harden("-f(no-)?stack-clash-protection" -fstack-clash-protection)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  cardroll_harden("-fcf-protection" -fcf-protection)
endif()
if(NOT cardroll_given_link_flags MATCHES "-z,?(no)?relro")
  add_link_options(-Wl,-z,relro)
endif()
if(NOT cardroll_given_link_flags MATCHES "-z,?(now|lazy)")
  add_link_options(-Wl,-z,now)
endif()
