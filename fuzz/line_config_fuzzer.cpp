/*
 * Runs each input through the shared configuration check as libZUN.ini.
 */
#include "fuzz_config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const char* data, size_t size) {
  Tonmerk::Zun::FuzzConfigFile("libZUN.ini", {data, size});
  return 0;
}
