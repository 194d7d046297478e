// For programs that link zun_model_tool.
#pragma once

#include <string>

#include "model_tool/corpus.h"
#include "support/voices.h"

namespace Tonmerk::Testing {

// Synthetic speech to train on, by speakers that tests do not otherwise meet.
inline Sim::Corpus BackgroundCorpus(int speakers, int phrases, int takes) {
  Sim::Corpus corpus;
  for (int speaker = kFirstBackgroundSpeaker; speakers-- > 0; ++speaker) {
    for (int phrase = 0; phrase < phrases; ++phrase) {
      for (int take = 0; take < takes; ++take) {
        corpus.push_back({std::to_string(speaker), std::to_string(phrase), IsFemaleSpeaker(speaker),
                          Speak(speaker, phrase, take)});
      }
    }
  }
  return corpus;
}

}  // namespace Tonmerk::Testing
