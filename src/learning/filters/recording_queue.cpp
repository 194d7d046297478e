#include "learning/filters/recording_queue.h"

#include "utils/pcm_data.h"
#include "utils/time_util.h"

namespace Tonmerk::Zun {

std::optional<std::string> RecordingQueue::Keep(const PcmBufferInfo& utterance, bool encrypt) {
  PcmData recording(utterance.pcm, utterance.sampleCount);
  recording.SetEncrypt(encrypt);
  std::string stamp = Speech::Utils::TimeUtil::GetCurrTimeUs();
  if (!Push(stamp + ".pcm", recording)) return std::nullopt;
  return stamp;
}

void RecordingQueue::DeleteAll() {
  RefreshQueue();
  Clear();
}

}  // namespace Tonmerk::Zun
