# Everything that can be chosen when the library is built.

option(ZUN_SIMULATED_DEVICE "Run on a simulated device in the build tree, and build the tests" ON)
option(ZUN_BUILD_EXAMPLES "Build zun-host" ON)
option(ZUN_BUILD_BENCHMARKS "Build the benchmarks" ON)
option(ZUN_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)
option(ZUN_USE_HOST_AVX2 "Use AVX2 when the building machine has it" OFF)
set(ZUN_SANITIZE "" CACHE STRING "Sanitizers to build with, as -fsanitize= takes them")

set(ZUN_LOG_LEVEL Warning CACHE STRING "Lowest level that is logged")
set_property(CACHE ZUN_LOG_LEVEL PROPERTY STRINGS Info Warning Error Off)

# Put in front of every fixed path of the device (/vendor/..., /system/..., /odm/...).
if(ZUN_SIMULATED_DEVICE)
  set(ZUN_DEVICE_ROOT "${PROJECT_BINARY_DIR}/device")
else()
  set(ZUN_DEVICE_ROOT "")
endif()
