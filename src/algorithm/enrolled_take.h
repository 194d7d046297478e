#pragma once

#include <string>
#include <vector>

namespace Tonmerk::Zun {

// What a scorer made of one take of an enrolment, so that the recordings kept are those of the
// models. Takes of one kind (a phrase, or free speech) collect until one of them completes a model
// of that kind, built of them: one that replaces the kind's model before, or one that is put
// together with the kind's models before into the model committed.
struct EnrolledTake {
  enum Role {
    kUnused,     // Counts for no model.
    kCollected,  // Waits with the others of its kind for the take that completes a model.
    kCompletes,  // Completes a model of the takes collected, in place of the kind's model before.
    kAdds,       // Completes a model of the takes collected, kept with the kind's models before.
  };

  Role role = kUnused;
  std::string kind;  // Only takes of the same kind make a model together.
};

// One for each utterance of a request, in order.
using EnrolledTakes = std::vector<EnrolledTake>;

}  // namespace Tonmerk::Zun
