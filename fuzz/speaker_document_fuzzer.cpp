// The input is a multi-speaker document. Whatever it holds, nothing throws; one that cannot be read
// is refused and left as it was, and in one that can, a model listed afterwards is still there
// after a restart.

#include <algorithm>
#include <cstdlib>
#include <string>

#include "embedding/multi_speaker/speaker_document.h"
#include "platform/log.h"
#include "support/files.h"

using namespace Tonmerk;
using Zun::SpeakerDocument;

extern "C" int LLVMFuzzerTestOneInput(const char* data, size_t size) {
  Platform::SetLogLevel(Platform::LogLevel::kOff);
  const Testing::TempDir dir;
  Testing::WriteFile(dir / "speakers", {data, size});

  SpeakerDocument document(dir / "speakers");
  if (!document.Load()) {
    if (Testing::ReadFile(dir / "speakers") != std::string(data, size)) std::abort();
    return 0;
  }
  for (const std::string& modelId : document.ModelIds()) document.Read(modelId);
  const SpeakerDocument::Entry entry{.text = "A", .name = "m"};
  if (!document.Remove("b") || !document.Add("a", 0, entry)) std::abort();

  SpeakerDocument restarted(dir / "speakers");
  const auto speaker = restarted.Load() ? restarted.Read("a") : std::nullopt;
  if (!speaker || std::ranges::count(speaker->entries, entry) != 1) std::abort();
  return 0;
}
