/*
 * Checks the model tool from its input to its refusals: reading a folder of recordings, deriving
 * thresholds from trial scores, and turning down a corpus that is too small to train on. The
 * folder is built up step by step in a temporary directory, and the scores are short lists whose
 * error rates can be worked out by hand.
 */
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>

#include "model_tool/corpus.h"
#include "model_tool/model_directory.h"
#include "model_tool/trials.h"
#include "support/background_corpus.h"
#include "support/files.h"

namespace Tonmerk::Sim {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::HasSubstr;
using testing::ThrowsMessage;
using Testing::WriteFile;

// The samples 1 and -2, behind a chunk of odd length.
std::string Wav(const std::string& sampleRate = "\x80\x3e\0\0"s) {
  // The s suffix keeps the zero bytes, which a plain literal would lose at the first one. The LIST
  // chunk claims one byte but is followed by a padding byte, so a reader that skips only the
  // claimed size misses the data chunk.
  return "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\1\0\1\0"s + sampleRate + "\0\x7d\0\0\2\0\x10\0"s +
         "LIST\1\0\0\0x\0data\4\0\0\0\1\0\xfe\xff"s;
}

TEST(ModelTool, ReadsAFolderOfSpeechOrSaysWhatIsWrongWithIt) {
  const Testing::TempDir dir;
  // The folder is read anew at each call, so the expected complaint depends on what has been
  // written up to then.
  const auto expectComplaint = [&dir](const std::string& part) {
    EXPECT_THAT([&dir] { ReadCorpus(dir.Path()); },
                ThrowsMessage<std::runtime_error>(HasSubstr(part)));
  };
  expectComplaint("speakers.tsv");
  // The table mixes CRLF line ends with a last line that has no line end at all, and both must be
  // read.
  WriteFile(dir / "speakers.tsv", "speaker\tgender\r\nann\tf\r\nbob\tm");
  expectComplaint("no recordings");

  WriteFile(dir / "bob/wake_up_01.wav", Wav());
  WriteFile(dir / "bob/notes.txt", "");
  WriteFile(dir / "ann/7.wav", Wav());
  // The result is ordered by speaker although bob was written first, the text file is passed over,
  // and the phrase is the file name without its number: wake_up_01 gives "wake_up" and 7 gives an
  // empty phrase.
  EXPECT_THAT(ReadCorpus(dir.Path()),
              ElementsAre(FieldsAre("ann", "", true, ElementsAre(1, -2)),
                          FieldsAre("bob", "wake_up", false, ElementsAre(1, -2))));

  // In turn a different sample rate, a header cut off inside its format chunk, and an empty file,
  // each overwriting the last.
  for (const std::string& bad : {Wav("\x44\xac\0\0"s), Wav().substr(0, 30), ""s}) {
    WriteFile(dir / "bob/bad.wav", bad);
    expectComplaint("bad.wav");
  }
  // The empty bob/bad.wav is still there, so the missing gender of al has to be noticed before
  // that file stops the reading.
  WriteFile(dir / "al/1.wav", Wav());
  expectComplaint("no gender");
}

TEST(ModelTool, FindsTheEqualErrorRate) {
  // Nothing overlaps, so the threshold falls midway between the lowest target and the highest
  // impostor: (5 + 1) / 2 = 3.
  const Calibration apart({{5, 9, 7}, {-1, 1, 0}});
  EXPECT_EQ(apart.equalErrorRate, 0);
  EXPECT_EQ(apart.guardedThreshold, 3);

  // At 3.5, midway between 2 and 5, one target of four (1) is rejected and one impostor of four
  // (5.5) accepted, hence 0.25. The guarded threshold rises to the highest impostor, 5.5, which
  // leaves only the targets 6 and 7 strictly above it.
  const Calibration overlapping({{1, 5, 6, 7}, {-1, 0, 2, 5.5}});
  EXPECT_EQ(overlapping.equalErrorRate, 0.25);
  EXPECT_EQ(overlapping.equalErrorThreshold, 3.5);
  EXPECT_EQ(overlapping.guardedThreshold, 5.5);
}

// The first corpus is smaller in its first argument and the second in its last, so each refusal is
// tested without help from the other.
TEST(ModelTool, RefusesACorpusThatCannotShowWhereTheThresholdLies) {
  const TrainingOptions options{.mixtures = 2};
  EXPECT_THROW(TrainModelDirectory(Testing::BackgroundCorpus(3, 1, 2), options),
               std::runtime_error);
  EXPECT_THROW(TrainModelDirectory(Testing::BackgroundCorpus(4, 1, 1), options),
               std::runtime_error);
}

}  // namespace
}  // namespace Tonmerk::Sim
