// The files that turn a network's output into a score. Each function answers nothing, and logs why,
// when its file is missing or damaged. Safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "numerics/matrix.h"
#include "numerics/plda.h"

namespace Tonmerk::Zun {

inline constexpr char kPipelineLogTag[] = "ZUN IvectorAlgorithm";

std::optional<std::vector<float>> LoadMeanVector(const std::string& path);
std::optional<FloatMatrix> LoadLdaMatrix(const std::string& path);

// The model smoothed by `smoothing`, from 0 to 1. It must be one that can score embeddings of `dim`
// values.
std::optional<Plda> LoadPldaModel(const std::string& path, size_t dim, double smoothing,
                                  const char* logTag = kPipelineLogTag);

}  // namespace Tonmerk::Zun
