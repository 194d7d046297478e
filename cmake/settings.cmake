# Everything that can be chosen when the library is built.

option(ZUN_SIMULATED_DEVICE "Run on a simulated device in the build tree, and build the tests" ON)
option(ZUN_BUILD_EXAMPLES "Build zun-host" ON)
option(ZUN_BUILD_BENCHMARKS "Build the benchmarks" ON)
option(ZUN_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)
option(ZUN_USE_HOST_AVX2 "Use AVX2 when the building machine has it" OFF)
set(ZUN_SANITIZE "" CACHE STRING "Sanitizers to build with, as -fsanitize= takes them")

set(ZUN_LOG_LEVEL Warning CACHE STRING "Lowest level that is logged")
set_property(CACHE ZUN_LOG_LEVEL PROPERTY STRINGS Info Warning Error Off)

# The pair that older installations encrypted their files with. Without it such files cannot be read.
set(ZUN_LEGACY_CIPHER_KEY "" CACHE STRING "AES-128 key of legacy files, 32 hexadecimal digits")
set(ZUN_LEGACY_CIPHER_IV "" CACHE STRING "CBC IV of legacy files, 32 hexadecimal digits")
if(ZUN_SIMULATED_DEVICE AND "${ZUN_LEGACY_CIPHER_KEY}${ZUN_LEGACY_CIPHER_IV}" STREQUAL "")
  # The simulated device's files use the published example pair of NIST SP 800-38A.
  set(ZUN_LEGACY_CIPHER_KEY 2b7e151628aed2a6abf7158809cf4f3c)
  set(ZUN_LEGACY_CIPHER_IV 000102030405060708090a0b0c0d0e0f)
endif()
string(REPEAT "[0-9a-fA-F]" 32 zun_hex_block)
if(NOT "${ZUN_LEGACY_CIPHER_KEY}:${ZUN_LEGACY_CIPHER_IV}" MATCHES
   "^(${zun_hex_block}:${zun_hex_block}|:)$")
  message(FATAL_ERROR "ZUN_LEGACY_CIPHER_KEY and ZUN_LEGACY_CIPHER_IV need 32 hexadecimal digits each")
endif()

set(ZUN_TA_UUID "e44c8d2f-dd8b-4443-8a04-efc4ba8d175f" CACHE STRING
    "UUID of the trusted application; its image is /vendor/bin/<UUID>.sec")
string(REGEX REPLACE "[0-9a-f]" "0" zun_uuid_shape "${ZUN_TA_UUID}")
if(NOT zun_uuid_shape STREQUAL "00000000-0000-0000-0000-000000000000")
  message(FATAL_ERROR "ZUN_TA_UUID must be lower-case hexadecimal digits in groups of 8-4-4-4-12")
endif()

# Put in front of every fixed path of the device (/vendor/..., /system/..., /odm/...).
if(ZUN_SIMULATED_DEVICE)
  set(ZUN_DEVICE_ROOT "${PROJECT_BINARY_DIR}/device")
else()
  set(ZUN_DEVICE_ROOT "")
endif()
