/*
 * Reads stored models through one shared path: Load checks that the path is a file, reads it whole
 * and hands the bytes to the parser for the model's type. Mean vector and LDA matrix are returned
 * as parsed. A PLDA model is also checked for its dimension and for being able to score, and only
 * then smoothed.
 */
#include "embedding/pipeline/kaldi_model_files.h"

#include <algorithm>
#include <string_view>

#include "numerics/kaldi_format.h"
#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/input_file.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;

template <typename T>
std::optional<T> Load(const char* what, const std::string& path,
                      std::optional<T> (*parse)(std::string_view),
                      const char* logTag = kPipelineLogTag) {
  if (FileUtil::IsDir(path) != Speech::Utils::PATH_TYPE_FILE) {
    ZUN_LOG(kError, logTag, "%{public}s file is not existed", what);
    return std::nullopt;
  }
  const auto bytes = Speech::Utils::ReadWholeFile(path);
  // A file that cannot be read and one that the parser refuses both give an empty model here, so
  // they share one log line.
  auto model = bytes ? parse(*bytes) : std::nullopt;
  if (!model) ZUN_LOG(kError, logTag, "%{public}s file is unreadable or damaged", what);
  return model;
}

// Without a transform no embedding has a direction, and a variance of -1 or less has no likelihood.
bool CanTellVoicesApart(const Plda& plda) {
  // The order matters: a transform without values fails the first test, so an empty model does not
  // reach std::ranges::min, which needs at least one value.
  return std::ranges::any_of(plda.Transform().Values(), [](double x) { return x != 0; }) &&
         std::ranges::min(plda.Psi()) > -1;
}

}  // namespace

std::optional<std::vector<float>> LoadMeanVector(const std::string& path) {
  return Load("Mean vector", path, ParseKaldiVector);
}

std::optional<FloatMatrix> LoadLdaMatrix(const std::string& path) {
  return Load("Lda model", path, ParseKaldiMatrix);
}

std::optional<Plda> LoadPldaModel(const std::string& path, size_t dim, double smoothing,
                                  const char* logTag) {
  const auto stored = Load("Plda model", path, ParseKaldiPlda, logTag);
  if (!stored) return std::nullopt;
  if (stored->Dim() != dim) {
    ZUN_LOG(kError, logTag, "Plda dimension mismatch, actual: %{public}zu, expected: %{public}zu",
            stored->Dim(), dim);
    return std::nullopt;
  }
  if (!CanTellVoicesApart(*stored)) {
    ZUN_LOG(kError, logTag, "Plda model is degenerate");
    return std::nullopt;
  }
  // Smoothing can fail too, and the empty result is then passed on after the log line.
  auto smoothed = stored->Smoothed(smoothing);
  if (!smoothed) ZUN_LOG(kError, logTag, "Plda smoothing failed, factor: %{public}f", smoothing);
  return smoothed;
}

}  // namespace Tonmerk::Zun
