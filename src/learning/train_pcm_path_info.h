#pragma once

#include <string>

#include "config/constants.h"

namespace Tonmerk::Zun {

// The directories in which a learner's filter keeps recordings. Each ends with a slash.
struct TrainPcmPathInfo {
  static TrainPcmPathInfo Below(const std::string& root) {
    return {
        .trainHighDir = root + Constants::TRAIN_HIGH_DIR,
        .trainLowDir = root + Constants::TRAIN_LOW_DIR,
        .testDir = root + Constants::TEST_DIR,
        .cacheTrainHighDir = root + Constants::CACHE_DIR + Constants::TRAIN_HIGH_DIR,
        .cacheTrainLowDir = root + Constants::CACHE_DIR + Constants::TRAIN_LOW_DIR,
        .pcmHighAlgDir = root + Constants::PCM_DIR + Constants::HIGH_ALG_DIR,
        .pcmHighAsrDir = root + Constants::PCM_DIR + Constants::HIGH_ASR_DIR,
    };
  }

  std::string trainHighDir;       // To train on; speech recognition was sure of the phrase.
  std::string trainLowDir;        // To train on; the others.
  std::string testDir;            // To try a new model on.
  std::string cacheTrainHighDir;  // As trainHighDir, for a cache model.
  std::string cacheTrainLowDir;   // As trainLowDir, for a cache model.
  std::string pcmHighAlgDir;      // NSS: kept for a high score.
  std::string pcmHighAsrDir;      // NSS: kept because speech recognition was sure.
};

}  // namespace Tonmerk::Zun
