// Running the example programs as their user would.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Tonmerk::Testing {

struct ProgramResult {
  int status = -1;  // Negative when the program did not exit by itself.
  std::string out;
  std::string err;
};

inline std::ostream& operator<<(std::ostream& stream, const ProgramResult& result) {
  return stream << "exit status " << result.status << " after\n" << result.out << result.err;
}

ProgramResult RunProgram(const std::vector<std::string>& command);

// The bytes of a file of 16-bit mono samples, without a header and with one.
std::string RawPcm(const std::vector<int16_t>& samples);
std::string Wav(const std::vector<int16_t>& samples, uint32_t sampleRate = 16000);

}  // namespace Tonmerk::Testing
