// What the engine thread logs of a verification, in the order a reader of the device's log expects.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/host.h"
#include "support/log_capture.h"

namespace Tonmerk::Testing {
namespace {

// Where the first line that holds `part` stands among `lines`; their count when none does.
size_t Position(const std::vector<LogCapture::Line>& lines, std::string_view part) {
  return std::ranges::find_if(lines,
                              [part](const LogCapture::Line& line) {
                                return line.text.find(part) != std::string::npos;
                              }) -
         lines.begin();
}

TEST(VerificationLog, GivesTheConfidenceBeforeTheVerdictForEveryScorer) {
  const struct {
    Scorer scorer;
    const char* userId;
  } kCases[] = {
      {kGmmScorer, ""},
      {kXvectorPldaScorer, ""},
      {kMultiSpeakerScorer, "ann"},  // Accepted, its reply is every speaker's score instead.
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.scorer.name);
    Host host(test.scorer);
    host.Info().textDirMap = R"({"WakeupPhraseDirMap":[{"Text":"TuvoTuvo","Directory":"td1"}]})";
    ASSERT_EQ(host.Init(), 0);
    ASSERT_EQ(host.EnrollSpeaker(0, test.userId).firstArg, 0);

    const LogCapture log;
    ASSERT_TRUE(host.Verify(Utterance(0, 5)).accepted);
    const std::vector<LogCapture::Line> lines = log.Lines();
    const size_t confidence = Position(lines, "confidence score:");
    ASSERT_LT(confidence, lines.size());
    EXPECT_LT(confidence, Position(lines, "One shot result 1"));
  }
}

}  // namespace
}  // namespace Tonmerk::Testing
