// The registry of the key store, with the host's way to it and the library's.
#include "zun/key_store.h"

#include <mutex>
#include <set>
#include <utility>

#include "platform/log.h"
#include "utils/exception_barrier.h"
#include "utils/key_store_agent.h"
#include "utils/make_shared.h"
#include "utils/vesk_impl.h"

namespace Tonmerk::Speech::Utils {
namespace {

constexpr char kLogTag[] = "KeyStoreUtils";
constexpr char kAgentLogTag[] = "KeyStoreAgent";

struct Registry {
  std::mutex mutex;
  std::shared_ptr<VeskImpl> instance;
  std::set<uint64_t> clientHandles;
};

// Never destroyed: a host's static engine releases its handle while the process exits.
Registry& TheRegistry() {
  alignas(Registry) static std::byte storage[sizeof(Registry)];
  static auto* const registry = new (storage) Registry;
  return *registry;
}

std::shared_ptr<VeskImpl> GetKeyStore() {
  Registry& registry = TheRegistry();
  const std::scoped_lock lock(registry.mutex);
  ZUN_LOGI("get key store instance");
  return registry.instance;
}

}  // namespace

int32_t IKeyStore::Decrypt(const std::string& /*inFile*/, uint8_t* /*out*/, uint32_t& /*len*/,
                           std::shared_ptr<Zelkor::Media::Utils::MediaMeta> /*meta*/) {
  return 0;
}

KeyStoreUtils::KeyStoreUtils() = default;
KeyStoreUtils::~KeyStoreUtils() = default;

void KeyStoreUtils::CreateInstance(uint64_t handle, std::shared_ptr<IVeskListener> listener) {
  Registry& registry = TheRegistry();
  const std::scoped_lock lock(registry.mutex);
  if (registry.instance == nullptr) {
    registry.instance = MakeSharedNoThrow<VeskImpl>(std::move(listener));
    ZUN_LOGI("create key store instance:%{public}p", static_cast<void*>(registry.instance.get()));
  }
  RunGuarded("CreateInstance", [&] { registry.clientHandles.insert(handle); });
}

IKeyStore* KeyStoreUtils::GetInstance() { return GetKeyStore().get(); }

void KeyStoreUtils::ReleaseInstance(uint64_t handle) {
  // Outlives the lock, because it takes the host's listener with it.
  std::shared_ptr<VeskImpl> released;
  Registry& registry = TheRegistry();
  const std::scoped_lock lock(registry.mutex);
  registry.clientHandles.erase(handle);
  if (registry.clientHandles.empty() && registry.instance != nullptr) {
    ZUN_LOGI("release key store utils instance");
    released.swap(registry.instance);
  }
}

bool KeyStoreAgent::Encrypt(std::span<const uint8_t> plain, const std::string& outFile) {
  if (const auto keyStore = GetKeyStore()) return keyStore->EncryptBytes(plain, outFile);
  ZUN_LOG(kWarning, kAgentLogTag, "encrypt, no keystore avaliable");
  return false;
}

std::optional<size_t> KeyStoreAgent::Decrypt(const std::string& inFile, std::span<uint8_t> out) {
  if (const auto keyStore = GetKeyStore()) {
    return keyStore->DecryptInto(inFile, out.data(), out.size());
  }
  ZUN_LOG(kWarning, kAgentLogTag, "decrypt, no keystore avaliable");
  return std::nullopt;
}

}  // namespace Tonmerk::Speech::Utils
