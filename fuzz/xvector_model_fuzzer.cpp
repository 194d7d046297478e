// Any bytes as an x-vector model file, of the dimension that their length suggests and of another:
// what loads is finite, and is saved as the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "embedding/xvector/xvector_model.h"
#include "numerics/matrix.h"
#include "support/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Tonmerk;
  static const Testing::TempDir dir;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Testing::WriteFile(dir / "in.pb", bytes);

  constexpr size_t kHeaderSize = 8;
  for (const size_t dim : {(size - kHeaderSize) / sizeof(float), size_t{280}}) {
    Zun::XvectorModel model;
    model.expectedDim = static_cast<uint32_t>(dim);
    if (model.Load(dir / "in.pb") != ERROR_CODE_SUCCESS) {
      if (!model.embedding.empty()) std::abort();
    } else if (!Zun::AllFinite(model.embedding) ||
               model.Save(dir / "out.pb") != ERROR_CODE_SUCCESS ||
               Testing::ReadFile(dir / "out.pb") != bytes) {
      std::abort();
    }
  }
  return 0;
}
