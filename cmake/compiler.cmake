# How every target of the project is compiled and linked.

set(CMAKE_C_STANDARD 11)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib")

add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Werror
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
  # A record may be initialised by naming just the fields that matter.
  -Wno-missing-field-initializers
  # Stored models and thresholds depend on the rounding: no fused multiply-add, no fast-math.
  -ffp-contract=off
  -ffunction-sections -fdata-sections)
add_link_options(LINKER:--gc-sections)

if(ZUN_USE_HOST_AVX2 AND NOT CMAKE_CROSSCOMPILING)
  include(CheckCSourceRuns)
  check_c_source_runs("int main(void) { return !__builtin_cpu_supports(\"avx2\"); }" ZUN_HAVE_AVX2)
  if(ZUN_HAVE_AVX2)
    add_compile_options(-mavx2)
  endif()
endif()

if(ZUN_SANITIZE)
  add_compile_options(-fsanitize=${ZUN_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZUN_SANITIZE})
endif()

find_program(ZUN_CCACHE ccache)
if(ZUN_CCACHE)
  # With paths taken relative to the checkout, every clone shares one cache.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${ZUN_CCACHE})
endif()
