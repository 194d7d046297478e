// Where an r-vector user's models are kept. The component loads from here, and the learners add to
// it. The pieces are joined as they are, doubled slashes and all.
//
//   zun/enroll/ivector/USER/td/td1/enroll_model.pb
//                          /ti/enroll_model.pb
//   zun/autolearn/ivector/USER/td/td1/template/TIME.pb
//                             /ti/template/TIME.pb
//
// The trusted application has no directories: it files a model under the user's index, the slot of
// the model's text and the model's name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "algorithm/pcm_buffer_info.h"
#include "config/text_dir_parser.h"
#include "embedding/xvector/xvector_model.h"

namespace Tonmerk::Zun::ModelTree {

// The text whose models an utterance is for: its own, or "Default" when it is text-independent.
std::string TextOf(const PcmBufferInfo& utterance);

bool IsIndependent(const std::string& text);

// All that one user has enrolled, or has had learned. `userId` must be a safe path component.
std::string EnrollDir(const std::string& dataDir, const std::string& userId);
std::string LearnDir(const std::string& dataDir, const std::string& userId);

// What follows either for one text: "/ti/", or "/td/", the text's directory and "/". Learned models
// lie one further down, in Constants::TEMPLATE_DIR.
std::string TextTypeDir(const TextDirParser& textDirs, const std::string& text);

// The text's slot in the trusted application: 0 for the directory "td1", 1 for "td2", 2 for no
// directory, as "Default" has, and 3 for any other.
int32_t TextSlot(const TextDirParser& textDirs, const std::string& text);

// Whether the trusted application can keep the text's models. It has no slot 3, and a wake-up text
// in slot 2 would take the place of the text-independent models.
bool HasOwnTextSlot(const TextDirParser& textDirs, const std::string& text);

// An r-vector model without values or a place. Null when memory is short.
std::shared_ptr<XvectorModel> CreateModel(bool inTa);

}  // namespace Tonmerk::Zun::ModelTree
