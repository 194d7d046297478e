// One buffer that holds both the source and the destination of a call, so that a table can place
// them anywhere and state all that the call may change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Tonmerk::Testing {

inline constexpr int kNull = -1;  // The offset that stands for a null pointer.

// Written and read as ASCII text with '.' for a zero.
template <typename Char>
class Arena {
 public:
  explicit Arena(std::string_view picture) {
    characters_.reserve(picture.size());
    for (const char c : picture) characters_.push_back(c == '.' ? 0 : c);
  }

  Char* At(int offset) { return offset == kNull ? nullptr : characters_.data() + offset; }

  std::string Picture() const {
    std::string picture;
    for (const Char c : characters_) picture.push_back(c == 0 ? '.' : static_cast<char>(c));
    return picture;
  }

 private:
  // No terminator follows, so AddressSanitizer sees a read that goes too far.
  std::vector<Char> characters_;
};

}  // namespace Tonmerk::Testing
