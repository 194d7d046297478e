// The keys under which components exchange parameters in a MediaMeta.
#pragma once

namespace Tonmerk::Zun::MetaKey {

// Integers.
inline constexpr char kSensibility[] = "set_sensibility";    // 1 to 3.
inline constexpr char kProcNnetModel[] = "proc_nnet_model";  // 0 loads the network, 1 unloads it.
inline constexpr char kAecFlag[] = "set_aec_flag";           // Echo cancellation is active.
inline constexpr char kReenrollNewUserFlag[] = "set_reenroll_new_user_flag";
inline constexpr char kReenrollStateFlag[] = "set_reenroll_state_flag";
inline constexpr char kUserId[] = "set_user_id";  // The current user's number.

// Strings.
inline constexpr char kUserStringId[] = "set_user_string_id";  // The current user's id.
inline constexpr char kReenrollUserId[] = "set_reenroll_user_id";
inline constexpr char kReenrollWakeupPhrase[] = "set_reenroll_wakeup_phrase";  // A whole request.
inline constexpr char kTextDir[] = "set_text_dir";  // The host's JSON map of texts to directories.
inline constexpr char kUserTextDir[] = "set_user_text_dir";

// A query, asked by the presence of the first key and answered with a string under the second.
inline constexpr char kGetVerificationInfo[] = "GetVerificationInfo";
inline constexpr char kVerificationInfo[] = "VerificationInfo";

}  // namespace Tonmerk::Zun::MetaKey
