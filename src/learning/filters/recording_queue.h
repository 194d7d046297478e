#pragma once

#include <optional>
#include <string>

#include "algorithm/pcm_buffer_info.h"
#include "utils/file_queue.h"

namespace Tonmerk::Zun {

// A directory of kept utterances, each named by the time at which it was kept. For one thread at a
// time.
class RecordingQueue : public FileQueue {
 public:
  // Answers the new recording's time stamp, or nothing when it could not be saved. A queue without
  // capacity answers a stamp and stays empty.
  std::optional<std::string> Keep(const PcmBufferInfo& utterance, bool encrypt);

  // Deletes what the directory holds now, whoever put it there.
  void DeleteAll();
};

}  // namespace Tonmerk::Zun
