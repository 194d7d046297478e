// minimal-host MODEL-DIR DATA-DIR TAKE1 TAKE2 TAKE3 ATTEMPT
// Enrols three takes and verifies a fourth, with the GMM, the x-vector or the fused scorer.
// The files hold raw 16-bit mono samples at 16 kHz.
#include <filesystem>
#include <fstream>
#include <iostream>

#include <zun/engine.h>

using namespace Tonmerk;

static std::shared_ptr<Zun::ZunPcmBuffer> Read(const char* path, bool isLastTake = false) {
  auto buffer = std::make_shared<Zun::ZunPcmBuffer>();
  buffer->sampleCount = std::filesystem::file_size(path) / sizeof(int16_t);
  buffer->pcm.reset(new int16_t[buffer->sampleCount]());
  std::ifstream(path, std::ios::binary)
      .read(reinterpret_cast<char*>(buffer->pcm.get()), buffer->sampleCount * sizeof(int16_t));
  buffer->text = "TuvoTuvo";
  buffer->isEnd = isLastTake;
  return buffer;
}

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  const auto replies = std::make_shared<Speech::Utils::MessageQueue>(100);
  Zun::ZunEngine engine(replies, /*engineId=*/1, 0);
  const Zun::ZunInitInfo info{
      .enrollNum = 3, .modelDir = argv[1], .dataDir = argv[2], .wakeupText = "TuvoTuvo"};
  if (engine.Init(info) != ERROR_CODE_SUCCESS) return 2;

  for (int take = 1; take <= 3; ++take) {
    engine.Enroll({Read(argv[2 + take], take == 3)});
    if (replies->ReceiveMsg()->firstArg != ERROR_CODE_SUCCESS) return 2;
  }
  engine.CommitModel("");
  if (replies->ReceiveMsg()->firstArg != ERROR_CODE_SUCCESS) return 2;

  engine.StartVerification();
  engine.WritePcm({Read(argv[6])});
  const bool accepted = replies->ReceiveMsg()->firstArg == 1;
  std::cout << (accepted ? "accepted\n" : "rejected\n");
  return accepted ? 0 : 1;
}
