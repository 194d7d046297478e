#include "support/programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/files.h"

namespace Tonmerk::Testing {
namespace {

std::string Word(uint32_t value) { return {reinterpret_cast<const char*>(&value), sizeof(value)}; }

std::string Chunk(const std::string& name, const std::string& body) {
  return name + Word(body.size()) + body;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  const TempDir dir;
  const std::string out = dir / "out";
  const std::string err = dir / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT, 0600);
  pid_t child = 0;
  const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);

  int status = 0;
  if (error != 0 || waitpid(child, &status, 0) != child) {
    throw std::runtime_error("cannot run " + command[0]);
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

std::string RawPcm(const std::vector<int16_t>& samples) {
  return {reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t)};
}

std::string Wav(const std::vector<int16_t>& samples, uint32_t sampleRate) {
  constexpr uint32_t kPcmMono = 1 | 1 << 16;
  constexpr uint32_t kTwoBytesOf16Bits = 2 | 16 << 16;
  const std::string format =
      Word(kPcmMono) + Word(sampleRate) + Word(2 * sampleRate) + Word(kTwoBytesOf16Bits);
  return Chunk("RIFF", "WAVE" + Chunk("fmt ", format) + Chunk("data", RawPcm(samples)));
}

}  // namespace Tonmerk::Testing
