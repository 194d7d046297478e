#include "engine/ta_session.h"

#include "backend/tee/i_zun_ca.h"
#include "engine/engine_log.h"

namespace Tonmerk::Zun {

std::unique_ptr<TaSession> TaSession::Open(const std::string& taPath) {
  IZunCa* const zunCa = ZunCaFactory::GetZunCa();
  if (zunCa == nullptr) {
    ZUN_LOGE("Get zun ca instance failed");
    return nullptr;
  }
  auto session = std::make_unique<TaSession>();
  if (zunCa->InitializeContext(taPath) != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Zun ca init context failed");
    return nullptr;
  }
  session->zunCa_ = zunCa;
  if (zunCa->OpenContextSession() != ERROR_CODE_SUCCESS) {
    ZUN_LOGE("Zun ca open context session failed");
    return nullptr;
  }
  session->sessionOpen_ = true;
  return session;
}

TaSession::~TaSession() {
  if (sessionOpen_) zunCa_->CloseContextSession();
  if (zunCa_ != nullptr) zunCa_->FinalizeContext();
}

}  // namespace Tonmerk::Zun
