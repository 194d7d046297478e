/*
 * Decodes vectors, matrices and PLDA models from bytes in memory. Parse looks for the binary mark
 * and hands a BinaryReader or a TextReader to a generic lambda, which works with both because they
 * share the names Tag, ReadVector and ReadMatrix. A reader eats the front of its `rest_` as it
 * goes, so calls must follow the order of the file. Numbers arrive as doubles; the vector and
 * matrix functions then narrow them to float.
 */
#include "numerics/kaldi_format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "numerics/compression.h"

namespace Tonmerk::Zun {
namespace {

// Take copies bytes into numbers without swapping them, so the host must store the lowest byte
// first, as the files do.
static_assert(std::endian::native == std::endian::little);

// The length is spelled out because the mark starts with a zero byte: measured as a C string it
// would be empty, and every file would pass for binary.
constexpr std::string_view kBinaryMark("\0B", 2);

// Both readers deliver doubles, which hold every float exactly.
using DoubleVector = std::vector<double>;

bool SkipPrefix(std::string_view& rest, std::string_view prefix) {
  if (!rest.starts_with(prefix)) return false;
  rest.remove_prefix(prefix.size());
  return true;
}

class BinaryReader {
 public:
  explicit BinaryReader(std::string_view bytes) : rest_(bytes) {}

  // Works on a copy, so a failed try leaves `rest_` for the next one. Asking for the space as well
  // keeps "CM" from matching the start of "CM2".
  bool Tag(std::string_view tag) {
    std::string_view after = rest_;
    if (!SkipPrefix(after, tag) || !SkipPrefix(after, " ")) return false;
    rest_ = after;
    return true;
  }

  std::optional<DoubleVector> ReadVector() {
    if (Tag("FV")) return PlainVector<float>();
    if (Tag("DV")) return PlainVector<double>();
    return std::nullopt;
  }

  std::optional<DoubleMatrix> ReadMatrix() {
    if (Tag("FM")) return PlainMatrix<float>();
    if (Tag("DM")) return PlainMatrix<double>();
    if (Tag("CM")) return ColumnCodedMatrix();
    if (Tag("CM2")) return LinearCodedMatrix<uint16_t>();
    if (Tag("CM3")) return LinearCodedMatrix<uint8_t>();
    return std::nullopt;
  }

 private:
  // Filled by copying 16 bytes of the file at once, so the order and sizes of the fields are part
  // of the format.
  struct CompressedHeader {
    LinearCodec codec;
    int32_t rows;
    int32_t cols;
  };
  static_assert(sizeof(CompressedHeader) == 16);

  // Whether that many values follow. Nothing is taken or allocated without asking this first.
  template <typename T>
  bool Holds(int32_t rows = 1, int32_t cols = 1) const {
    // Negative counts fail before the casts could turn them into huge ones. With 10 bytes left, 10
    // / 4 = 2, so two int32_t are there but not three.
    return rows >= 0 && cols >= 0 && static_cast<size_t>(rows) * cols <= rest_.size() / sizeof(T);
  }

  template <typename T>
  T Take() {
    // Copied rather than read through a pointer, since tags of odd lengths leave the numbers at
    // unaligned addresses.
    T value;
    std::memcpy(&value, rest_.data(), sizeof(T));
    rest_.remove_prefix(sizeof(T));
    return value;
  }

  // Negative when there is none.
  int32_t TakeSize() { return SkipPrefix(rest_, "\4") && Holds<int32_t>() ? Take<int32_t>() : -1; }

  template <typename Stored>
  std::optional<DoubleVector> PlainVector() {
    // A missing size comes back as -1, which Holds refuses just like a negative size in the file.
    const int32_t size = TakeSize();
    if (!Holds<Stored>(size)) return std::nullopt;
    DoubleVector vector(size);
    for (double& value : vector) value = Take<Stored>();
    return vector;
  }

  template <typename Stored>
  std::optional<DoubleMatrix> PlainMatrix() {
    // Two statements, because as arguments of one call the sizes could be read in either order.
    const int32_t rows = TakeSize();
    const int32_t cols = TakeSize();
    if (!Holds<Stored>(rows, cols)) return std::nullopt;
    DoubleMatrix matrix(rows, cols);
    for (double& value : matrix.Values()) value = Take<Stored>();
    return matrix;
  }

  template <typename Code>
  std::optional<DoubleMatrix> LinearCodedMatrix() {
    if (!Holds<CompressedHeader>()) return std::nullopt;
    const auto header = Take<CompressedHeader>();
    if (!Holds<Code>(header.rows, header.cols)) return std::nullopt;
    DoubleMatrix matrix(header.rows, header.cols);
    for (double& value : matrix.Values()) {
      value = header.codec.Decode(Take<Code>(), std::numeric_limits<Code>::max());
    }
    return matrix;
  }

  std::optional<DoubleMatrix> ColumnCodedMatrix() {
    if (!Holds<CompressedHeader>()) return std::nullopt;
    const auto header = Take<CompressedHeader>();
    if (!Holds<ColumnCodec::Anchors>(header.cols)) return std::nullopt;
    std::vector<ColumnCodec> codecs;
    codecs.reserve(header.cols);
    for (int32_t col = 0; col < header.cols; ++col) {
      codecs.emplace_back(header.codec, Take<ColumnCodec::Anchors>());
    }

    if (!Holds<uint8_t>(header.rows, header.cols)) return std::nullopt;
    DoubleMatrix matrix(header.rows, header.cols);
    // The codes lie column after column while Matrix stores rows, so the column loop must be the
    // outer one: with 3 rows, the fourth byte belongs to row 0, column 1.
    for (size_t col = 0; col < matrix.Cols(); ++col) {
      for (size_t row = 0; row < matrix.Rows(); ++row) {
        matrix(row, col) = codecs[col].Decode(Take<uint8_t>());
      }
    }
    return matrix;
  }

  std::string_view rest_;
};

class TextReader {
 public:
  explicit TextReader(std::string_view text) : rest_(text) {}

  bool Tag(std::string_view tag) {
    Skip(kWhiteSpace);
    return SkipPrefix(rest_, tag);
  }

  std::optional<DoubleVector> ReadVector() {
    DoubleVector vector;
    // A vector is a single row: a newline or semicolon before the bracket ends the row early and
    // the vector is refused. "[ ]" gives an empty one.
    if (!Tag("[") || !AppendRow(vector) || !SkipPrefix(rest_, "]")) return std::nullopt;
    return vector;
  }

  std::optional<DoubleMatrix> ReadMatrix() {
    if (!Tag("[")) return std::nullopt;
    DoubleVector values;
    size_t cols = 0;
    do {
      // Passes the end of the previous row and empty lines, so each round moves on. In "[ 1 2\n 3
      // 4 ]" the first round stops at the newline with 2 columns; the second skips it, reads 3 and
      // 4 and stops at the bracket.
      Skip("\n;");
      const size_t before = values.size();
      if (!AppendRow(values)) return std::nullopt;
      const size_t length = values.size() - before;
      if (cols == 0) cols = length;
      // The first row with numbers sets the width. Rows of blanks are passed over; another width
      // is refused.
      if (length != 0 && length != cols) return std::nullopt;
    } while (!SkipPrefix(rest_, "]"));

    DoubleMatrix matrix(cols == 0 ? 0 : values.size() / cols, cols);
    std::ranges::copy(values, matrix.Values().begin());
    return matrix;
  }

 private:
  static constexpr std::string_view kWhiteSpace = " \t\r\n";
  static constexpr std::string_view kBlanks = " \t\r";
  static constexpr std::string_view kRowEnds = "\n;]";

  bool AtOneOf(std::string_view characters) const {
    return !rest_.empty() && characters.find(rest_.front()) != std::string_view::npos;
  }

  void Skip(std::string_view characters) {
    while (AtOneOf(characters)) rest_.remove_prefix(1);
  }

  // Stops at whatever ends the row.
  bool AppendRow(DoubleVector& values) {
    // At the end of the input AtOneOf is false, so the loop goes on to from_chars, which fails on
    // the empty range. That is how a text without its closing bracket is refused.
    for (Skip(kBlanks); !AtOneOf(kRowEnds); Skip(kBlanks)) {
      // Unlike strtod, from_chars does not depend on the locale of the host's process.
      const auto [end, error] =
          std::from_chars(rest_.data(), rest_.data() + rest_.size(), values.emplace_back());
      if (error != std::errc()) return false;
      rest_.remove_prefix(end - rest_.data());
      // Refuses a number with something stuck to it, such as "1.5x".
      if (!AtOneOf(kBlanks) && !AtOneOf(kRowEnds)) return false;
    }
    return true;
  }

  std::string_view rest_;
};

// Calls `read` with the reader for the form that the file announces.
template <typename Read>
auto Parse(std::string_view file, Read read) {
  return SkipPrefix(file, kBinaryMark) ? read(BinaryReader(file)) : read(TextReader(file));
}

}  // namespace

std::optional<std::vector<float>> ParseKaldiVector(std::string_view file) {
  const auto stored = Parse(file, [](auto reader) { return reader.ReadVector(); });
  if (!stored) return std::nullopt;
  std::vector<float> vector(stored->begin(), stored->end());
  // Checked after the narrowing, because a value such as 1e39 is finite as a double but becomes an
  // infinity as a float.
  if (!AllFinite(vector)) return std::nullopt;
  return vector;
}

std::optional<FloatMatrix> ParseKaldiMatrix(std::string_view file) {
  const auto stored = Parse(file, [](auto reader) { return reader.ReadMatrix(); });
  if (!stored) return std::nullopt;
  FloatMatrix matrix(stored->Rows(), stored->Cols());
  std::ranges::copy(stored->Values(), matrix.Values().begin());
  if (!AllFinite(matrix.Values())) return std::nullopt;
  return matrix;
}

std::optional<Plda> ParseKaldiPlda(std::string_view file) {
  return Parse(file, [](auto reader) -> std::optional<Plda> {
    if (!reader.Tag("<Plda>")) return std::nullopt;
    auto mean = reader.ReadVector();
    auto transform = reader.ReadMatrix();
    auto psi = reader.ReadVector();
    // The results are checked together, and the closing tag last, when the three objects before it
    // are known to have been read. Create then compares their dimensions.
    if (!mean || !transform || !psi || !reader.Tag("</Plda>")) return std::nullopt;
    return Plda::Create(std::move(*mean), std::move(*transform), std::move(*psi));
  });
}

}  // namespace Tonmerk::Zun
