#include "utils/durable_mark.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/faulty_file_system.h"
#include "support/files.h"

namespace Tonmerk::Speech::Utils {
namespace {

namespace fs = std::filesystem;
using namespace Testing;
using Form = DurableMark::Form;

// What a mark holds, or nothing when it is not set. A folder holds "".
using State = std::optional<std::string>;

State StateOf(const DurableMark& mark) {
  if (!mark.IsSet()) return std::nullopt;
  return mark.Read().value_or("");
}

struct Change {
  const char* name;
  Form form;
  State before;
  State after;  // Nothing: the change clears the mark.
};

const Change kChanges[] = {
    {"SetAFile", Form::kFile, std::nullopt, ""},
    {"SetAFileWithContent", Form::kFile, std::nullopt, "spoilt"},
    {"ReplaceTheContent", Form::kFile, "", "spoilt"},
    {"ClearAFile", Form::kFile, "spoilt", std::nullopt},
    {"SetAFolder", Form::kFolder, std::nullopt, ""},
    {"ClearAFolder", Form::kFolder, "", std::nullopt},
    {"ClearWhatIsNotSet", Form::kFile, std::nullopt, std::nullopt},
};

// The power goes after each step of a change in turn. The mark is then as before or as the change
// made it, never half of its content, and once the change has answered true, as it made it.
TEST(DurableMark, EachChangeOutlastsAPowerCutOnceItHasAnswered) {
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      const TempDir dir;
      fs::create_directory(dir / "enroll");
      const DurableMark mark(dir / "enroll/mark", change.form);
      if (change.before) {
        ASSERT_TRUE(mark.Set(*change.before));
      }

      FaultyFileSystem disk(dir.Path());
      disk.FollowSyncs();
      disk.FailFromNth(FaultyFileSystem::kAny, n);
      const bool done = change.after ? mark.Set(*change.after) : mark.Clear();
      const bool struck = disk.Faults() > 0;
      disk.CutPower();

      const State state = StateOf(mark);
      if (done) {
        EXPECT_EQ(state, change.after);
      } else {
        EXPECT_TRUE(state == change.before || state == change.after) << state.value_or("unset");
      }
      if (!struck) {
        EXPECT_TRUE(done);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace Tonmerk::Speech::Utils
