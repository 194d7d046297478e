/*
 * Reads and writes one embedding as a binary file, an eight-byte header followed by the raw
 * floats. Load and Save both begin by turning the path into a file name and giving up if that is
 * empty. Load gathers the values in a local vector and touches the model after the last check;
 * Save checks the model before it opens the file, and the replacement takes effect on commit. Both
 * measure against expectedDim, not against what the file claims.
 */
#include "embedding/xvector/xvector_model.h"

#include <array>
#include <bit>
#include <utility>

#include "numerics/matrix.h"
#include "platform/log.h"
#include "utils/file_util.h"
#include "utils/input_file.h"
#include "utils/replace_file.h"

namespace Tonmerk::Zun {
namespace {

using Speech::Utils::FileUtil;

constexpr char kLogTag[] = "ZUN IvectorModel";

// A vector of floats, whose dimension takes four bytes.
constexpr std::array<char, 4> kToken = {'F', 'V', ' ', 4};

struct FileHeader {
  std::array<char, 4> token;
  int32_t dim;
};
// The header and the values are copied as raw bytes, so memory must have the very layout and byte
// order of the file.
static_assert(sizeof(FileHeader) == 8 && std::endian::native == std::endian::little);

// Logs what is wrong, unless the file holds `dim` values and is read up to the first of them. The
// log names the whole path, since every user's enrolled model has the same file name.
bool ReadHeader(Speech::Utils::InputFile& file, const std::string& path, uint32_t dim) {
  FileHeader header{};
  // The size has to match exactly, which refuses cut and overlong files before anything is read. A
  // dimension of 256 needs 8 + 256 * 4 = 1032 bytes.
  if (file.Size() != sizeof(header) + dim * sizeof(float)) {
    ZUN_LOGE("The model out of range, model name: %{public}s, size: %{public}d", path,
             static_cast<int>(file.Size()));
    return false;
  }
  if (!file.Read(&header, sizeof(header)) || header.token != kToken) {
    ZUN_LOGE("The model first token is not expected, model name: %{public}s", path);
    return false;
  }
  // Compares by value across the signs, so a stored -1 does not pass for 4294967295.
  if (std::cmp_not_equal(header.dim, dim)) {
    ZUN_LOGE(
        "The model second token is not expected, model name: %{public}s, dim: %{public}d, "
        "expected: %{public}u",
        path, header.dim, dim);
    return false;
  }
  return true;
}

}  // namespace

ErrorCode XvectorModel::Load(const std::string& path) {
  const std::string modelName = CheckedName(path, kLogTag);
  if (modelName.empty()) return ERROR_CODE_FAILED;
  Speech::Utils::InputFile file(modelName);
  if (!file.IsOpen()) {
    ZUN_LOGE("The loading model cannot be opened, model name: %{public}s", modelName);
    return ERROR_CODE_FAILED;
  }
  if (!ReadHeader(file, modelName, expectedDim)) return ERROR_CODE_FAILED;

  std::vector<float> values(expectedDim);
  // Reading continues where ReadHeader stopped, at the first value. One NaN or infinity rejects
  // the whole file.
  if (!file.Read(values.data(), values.size() * sizeof(float)) || !AllFinite(values)) {
    ZUN_LOGE("The model values are damaged, model name: %{public}s", modelName);
    return ERROR_CODE_FAILED;
  }
  // Nothing can be refused from here on, so name and embedding change together.
  name = FileUtil::GetDirAndFileName(modelName).second;
  embedding = std::move(values);
  return ERROR_CODE_SUCCESS;
}

ErrorCode XvectorModel::Save(const std::string& path) {
  const std::string modelName = CheckedName(path, kLogTag);
  if (modelName.empty() || !IsFitToSave(kLogTag)) return ERROR_CODE_FAILED;
  Speech::Utils::FileReplacer file(modelName);
  if (!file.IsOpen()) {
    ZUN_LOGW("The saving model cannot be opened");
    return ERROR_CODE_FAILED;
  }
  const FileHeader header{kToken, static_cast<int32_t>(expectedDim)};
  file.Write(&header, sizeof(header));
  file.Write(embedding.data(), embedding.size() * sizeof(float));
  // The outcome rests on Commit alone, as the two writes above are not examined one by one.
  return file.Commit(Speech::Utils::Durability::kSynced) ? ERROR_CODE_SUCCESS : ERROR_CODE_FAILED;
}

// The tag is a parameter so that a derived class can log under its own.
std::string XvectorModel::CheckedName(const std::string& path, const char* logTag) const {
  std::string modelName = GetModelName(path);
  if (modelName.empty()) ZUN_LOG(kError, logTag, "Model name is empty");
  return modelName;
}

bool XvectorModel::IsFitToSave(const char* logTag) const {
  if (embedding.size() != expectedDim) {
    ZUN_LOG(kError, logTag,
            "The saving model dimension is abnormal, dim: %{public}d, expected: %{public}d",
            static_cast<int>(embedding.size()), static_cast<int>(expectedDim));
    return false;
  }
  if (!AllFinite(embedding)) {
    ZUN_LOG(kError, logTag, "The saving model is not finite");
    return false;
  }
  return true;
}

}  // namespace Tonmerk::Zun
