#include "model_tool/model_directory.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <json/writer.h>

#include "config/constants.h"
#include "config/zun_types.h"
#include "model_tool/gmm_trainer.h"

namespace Tonmerk::Sim {
namespace {

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  if (!(file << bytes << std::flush)) throw std::runtime_error("cannot write " + path.string());
}

// Spells out the switches, though off is their default, so that they are there to be edited.
Json::Value EngineConfig() {
  Json::Value engine;
  engine["Version"] = "1.0";
  for (const char* text : {Zun::Constants::DEFAULT_WAKEUP_PHRASE, Zun::Constants::DEFAULT_TEXT}) {
    Json::Value& entry = engine["AlgConfig"].append(Json::objectValue);
    entry["Text"] = text;
    entry["AlgType"] = Zun::ALG_TYPE_GMM;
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
  std::filesystem::create_directories(path);
  for (const auto& [name, bytes] : files) WriteFile(path / name, bytes);

  Json::StreamWriterBuilder style;
  style["indentation"] = "  ";
  style["commentStyle"] = "None";
  style["precision"] = 4;
  WriteFile(path / kConfigFileName, Json::writeString(style, config) + "\n");
}

ModelDirectory TrainModelDirectory(const Corpus& corpus, const TrainingOptions& options) {
  ModelDirectory models;
  models.config["EngineConfig"] = EngineConfig();
  models.config["SecondChance"]["TimeDuration"] = 10;
  models.config["SecondChance"]["TimeElapseFromEnroll"] = 60;
  AddGmmModels(corpus, options, models);
  return models;
}

}  // namespace Tonmerk::Sim
