// Takes each input both as a legacy file, which must decrypt within bounds or be refused, and as a
// plain text, which must come back from its encryption unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/legacy_cipher.h"
#include "utils/crypt.h"
#include "utils/file_util.h"
#include "utils/input_file.h"

namespace {

using namespace Tonmerk::Speech::Utils;
using namespace Tonmerk::Testing;

// What the two ways to read a file make of it; they must agree.
std::optional<std::string> DecryptFile(const std::string& content) {
  static const TempDir dir;
  WriteFile(dir / "enc", content);
  FileUtil::DeleteFile(dir / "plain");
  Crypt().Decrypt(dir / "enc", dir / "plain");
  std::optional<std::string> copy = ReadWholeFile(dir / "plain");

  std::vector<uint8_t> buffer(content.size());
  const std::optional<size_t> length = Crypt().Decrypt(dir / "enc", buffer);
  if (length.has_value() != copy.has_value()) std::abort();
  if (length && std::string(buffer.data(), buffer.data() + *length) != copy) std::abort();
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(data, data + size);
  if (const auto plain = DecryptFile(input)) {
    if (size % kAesBlockSize != 0 || plain->empty() || size - plain->size() > kAesBlockSize) {
      std::abort();
    }
  }
  if (size > 0 && DecryptFile(LegacyEncrypt(input)) != input) std::abort();
  return 0;
}
