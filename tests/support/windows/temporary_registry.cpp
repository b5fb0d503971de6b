// HKEY_LOCAL_MACHINE redirected to a scratch key under HKEY_CURRENT_USER, so tests need no
// administrator and leave the machine's registry alone. The text is read with the project's
// own registry-editor parser and written as real keys and values.
#include "base/windows/wide_text.h"
#include "platform/linux/registry_file.h"
#include "tests/doubles/test_environment.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace kvr::doubles {
namespace {

void Check(LSTATUS status, const char* what) {
  if (status != ERROR_SUCCESS) {
    throw std::runtime_error(std::string(what) + " failed: error " + std::to_string(status));
  }
}

// A key of its own for every registry of every test process.
std::wstring ScratchKeyPath() {
  static std::atomic<unsigned> created{0};
  return L"Software\\KvrTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++created);
}

// Where Windows keeps the computer's network name, which the system reads through the
// redirected key as well.
constexpr const wchar_t* NetworkNameKey = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// Without it the device would have no name of its own while a test runs.
void KeepNetworkName(HKEY source, HKEY scratch) {
  if (source == nullptr) {
    return;
  }
  HKEY copy = nullptr;
  Check(RegCreateKeyExW(scratch, NetworkNameKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &copy,
                        nullptr),
        "creating the network name's key");
  const LSTATUS copied = RegCopyTreeW(source, nullptr, copy);
  RegCloseKey(copy);
  Check(copied, "copying the network name");
}

} // namespace

struct TemporaryRegistry::State {
  std::wstring path = ScratchKeyPath();
  HKEY scratch = nullptr;
  // The machine's own key, opened before the redirection; null where it has none.
  HKEY networkName = nullptr;
};

TemporaryRegistry::TemporaryRegistry() : state_(std::make_unique<State>()) {
  Check(RegCreateKeyExW(HKEY_CURRENT_USER, state_->path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &state_->scratch, nullptr),
        "creating the scratch key");
  // A process of the same id may have left its key behind.
  RegDeleteTreeW(state_->scratch, nullptr);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, NetworkNameKey, 0, KEY_READ, &state_->networkName) !=
      ERROR_SUCCESS) {
    state_->networkName = nullptr;
  }
  KeepNetworkName(state_->networkName, state_->scratch);
  Check(RegOverridePredefKey(HKEY_LOCAL_MACHINE, state_->scratch), "redirecting HKLM");
}

TemporaryRegistry::~TemporaryRegistry() {
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  RegCloseKey(state_->scratch);
  if (state_->networkName != nullptr) {
    RegCloseKey(state_->networkName);
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, state_->path.c_str());
}

// Replaces what the scratch key holds but the network name; text that does not parse leaves
// nothing else.
void TemporaryRegistry::Write(const std::string& text) const {
  RegDeleteTreeW(state_->scratch, nullptr);
  KeepNetworkName(state_->networkName, state_->scratch);
  const auto tree = ParseRegistryFile(text);
  if (!tree) {
    return;
  }
  // The parser folds key paths; Windows compares them without regard to case anyway.
  const std::u16string machineRoot = FoldRegistryName(u"HKEY_LOCAL_MACHINE");
  for (const auto& [path, values] : *tree) {
    if (!path.starts_with(machineRoot)) {
      continue;
    }
    const std::u16string below = path.substr(std::min(path.size(), machineRoot.size() + 1));
    HKEY key = nullptr;
    Check(RegCreateKeyExW(state_->scratch, WideText(below).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr),
          "creating a key");
    for (const auto& [name, value] : values) {
      Check(RegSetValueExW(key, WideText(name).c_str(), 0, value.type, value.data.data(),
                           static_cast<DWORD>(value.data.size())),
            "setting a value");
    }
    RegCloseKey(key);
  }
}

std::filesystem::path TemporaryRegistry::File() const {
  return {};
}

} // namespace kvr::doubles
