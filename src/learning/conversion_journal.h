#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Tonmerk::Zun {

// Which backed-up recordings a change of their form has to take, and so which it has taken: a
// recording tells nothing of its form, and one that is converted twice is lost. The first request
// plans the whole change, in one file replaced whole, before it converts anything; a recording
// whose bytes still are those of the plan is yet to be converted. A repeated request thus converts
// nothing, and one that follows an interrupted request converts only what is left.
class ConversionJournal {
 public:
  // The plan is kept at `path`, with the recordings' paths relative to `root`.
  ConversionJournal(std::string path, std::string root);

  // Calls `convert` for each of `recordings` that the plan still has to convert, planning them all
  // when there is no plan yet. Recordings that a plan leaves out were stored in the converted form
  // already. True when every call succeeded.
  bool ConvertOnce(const std::vector<std::string>& recordings,
                   const std::function<bool(const std::string&)>& convert) const;

  // For recordings that are stored in their earlier form again.
  void Forget() const;

 private:
  std::string path_;
  std::string root_;
};

}  // namespace Tonmerk::Zun
