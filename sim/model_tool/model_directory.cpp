/*
 * Runs the trainers one after another over a single ModelDirectory in memory, then derives a
 * configuration for each scorer from the base they have built up. The models are shared, and only
 * the configurations differ. Training itself writes nothing to disk; that is left to Write.
 */
#include "model_tool/model_directory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <json/writer.h>

#include "config/constants.h"
#include "config/zun_types.h"
#include "model_tool/embedding_trainer.h"
#include "model_tool/gmm_trainer.h"
#include "model_tool/learning_config.h"

namespace Tonmerk::Sim {
namespace {

struct Scorer {
  std::string name;
  Zun::AlgType algType;
  // Selects which of the two x-vector entries goes into the configuration. Rows that don't name
  // one get the PLDA entry, even where the scorer is the GMM.
  Json::Value XvectorEntries::*xvectorEntry = &XvectorEntries::plda;
};

// The names serve both as values of --scorer and as file names under scorers/, so a new row here
// adds both.
const Scorer kScorers[] = {
    {"gmm", Zun::ALG_TYPE_GMM},
    {"xvector_plda", Zun::ALG_TYPE_XVECTOR},
    {"xvector_cosine", Zun::ALG_TYPE_XVECTOR, &XvectorEntries::cosine},
    {"fused", Zun::ALG_TYPE_GMM_XVECTOR},
    {"rvector", Zun::ALG_TYPE_RVECTOR},
    {"multi_speaker", Zun::ALG_TYPE_RVECTOR_MS},
};

// Takes `config` by value, so the changes for one scorer don't leak into the next. The "Gmm"
// section must already be filled, because its first entry is read here.
Json::Value ConfigFor(const Scorer& scorer, const XvectorEntries& entries, Json::Value config) {
  for (Json::Value& text : config["EngineConfig"]["AlgConfig"]) text["AlgType"] = scorer.algType;
  Json::Value& entry = config["ModelConfig"]["Xvector"][0] = entries.*scorer.xvectorEntry;
  // The r-vector scorer's columns stand for its ways of fusing scores, and none is to be lenient.
  if (scorer.algType == Zun::ALG_TYPE_RVECTOR) {
    for (const char* table : {"EnrollModelThreshold", "LearnModelThreshold"}) {
      // Must be a copy, since the loop also overwrites the column it comes from. Columns of 1.2,
      // 1.0 and 0.8 all become 1.0.
      const Json::Value usual = entry[table][0][1];
      for (Json::Value& column : entry[table][0]) column = usual;
    }
  }

  // The r-vector learner reads the x-vector's entry.
  const bool rvector = scorer.algType == Zun::ALG_TYPE_RVECTOR;
  Json::Value& learning = config["AutoLearnerConfig"];
  learning["Gmm"] = LearningConfig(Zun::ALG_TYPE_GMM, config["ModelConfig"]["Gmm"][0]);
  // Uses the entry as trained, not the one levelled above, so the r-vector learner still gets the
  // original first column as its strictest threshold.
  learning["Xvector"] = LearningConfig(rvector ? Zun::ALG_TYPE_RVECTOR : Zun::ALG_TYPE_XVECTOR,
                                       entries.*scorer.xvectorEntry);
  return config;
}

std::string ConfigText(const Json::Value& config) {
  Json::StreamWriterBuilder style;
  style["indentation"] = "  ";
  style["commentStyle"] = "None";
  // Thresholds are rounded to four significant digits in the file: 0.123456 is written as 0.1235.
  style["precision"] = 4;
  return Json::writeString(style, config) + "\n";
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  // Flushing before the test brings out errors, such as a full disk, that buffered output would
  // hide until the file is closed.
  if (!(file << bytes << std::flush)) throw std::runtime_error("cannot write " + path.string());
}

// Spells out the switches, though off is their default, so that they are there to be edited.
Json::Value EngineConfig() {
  Json::Value engine;
  engine["Version"] = "1.0";
  for (const char* text : {Zun::Constants::DEFAULT_WAKEUP_PHRASE, Zun::Constants::DEFAULT_TEXT}) {
    engine["AlgConfig"].append(Json::objectValue)["Text"] = text;
  }
  for (const char* feature : {"AlgModelInSafeZone", "EnableAutoLearn", "EnableGenderRecognition",
                              "EnablePcmEncrypt", "EnableSecondChance"}) {
    engine[feature] = false;
  }
  return engine;
}

}  // namespace

void ModelDirectory::Write(const std::string& dir) const {
  const std::filesystem::path path(dir);
  for (const auto& [name, bytes] : files) WriteFile(path / name, bytes);
  // The configuration goes last, so it is replaced only after every model file has been written.
  WriteFile(path / kConfigFileName, ConfigText(config));
}

ModelDirectory TrainModelDirectory(const Corpus& corpus, const TrainingOptions& options) {
  // Looked up before the training, so a misspelt name fails at once.
  const Scorer* chosen = std::ranges::find(kScorers, options.scorer, &Scorer::name);
  if (chosen == std::end(kScorers))
    throw std::runtime_error("no scorer is called " + options.scorer);

  ModelDirectory models;
  models.config["EngineConfig"] = EngineConfig();
  models.config["SecondChance"]["TimeDuration"] = 10;
  models.config["SecondChance"]["TimeElapseFromEnroll"] = 60;
  // The trainers fill `models.config` in place, and ConfigFor below depends on their sections
  // being there.
  AddGmmModels(corpus, options, models);
  const XvectorEntries entries = AddEmbeddingModels(corpus, options, models);
  AddReplayNetwork(models);

  for (const Scorer& scorer : kScorers) {
    models.files["scorers/" + scorer.name + ".json"] =
        ConfigText(ConfigFor(scorer, entries, models.config));
  }
  // Built from the same base as the chosen scorer's file under scorers/, so the two have the same
  // contents.
  models.config = ConfigFor(*chosen, entries, models.config);
  return models;
}

}  // namespace Tonmerk::Sim
