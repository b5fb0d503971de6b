// The Linux implementation: shared objects through the dynamic loader, the registry from a
// text file.
#include "base/utf.h"
#include "platform/file_location.h"
#include "platform/linux/environment_value.h"
#include "platform/linux/file_version.h"
#include "platform/linux/file_watch.h"
#include "platform/linux/loaded_libraries.h"
#include "platform/linux/registry_file.h"
#include "platform/linux/thread_spread_count.h"
#include "platform/system_services.h"

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kvr {

namespace {

// Names given to the loader are plain ASCII; anything else is refused.
std::optional<std::string> AsciiName(const char16_t* name) {
  return name == nullptr ? std::nullopt : Utf16ToAscii(name);
}

// "NAME.dll" is the file "libNAME.so"; a name without an extension means "NAME.dll". The name
// must not reach into another directory. Returns the NAME, or nothing for a name refused.
std::string_view SharedObjectStem(const std::string& libraryName) {
  std::string_view stem = libraryName;
  const auto dot = stem.rfind('.');
  if (dot != std::string::npos) {
    if (strcasecmp(libraryName.c_str() + dot, ".dll") != 0) {
      return {};
    }
    stem = stem.substr(0, dot);
  }
  return stem.find_first_of("/\\") == std::string::npos ? stem : std::string_view{};
}

// Only one directory is ever searched, and only by an absolute path, so neither the working
// directory nor the loader's default search path can supply the library. Nothing when there
// is no such directory.
std::string_view LibrarySearchDirectory() {
  thread_local EnvironmentValue variable("KVR_LIBRARY_PATH");
  const char* configured = variable.Get();
  if (configured != nullptr && *configured != '\0') {
    return configured[0] == '/' ? configured : std::string_view{};
  }
  // Where this code was loaded from does not change while it is loaded.
  static const std::optional<std::string> own = OwnLibraryDirectory();
  return own ? std::string_view(*own) : std::string_view{};
}

ModuleHandle LinuxOpenLibrary(void* /*context*/, const char16_t* fileName) {
  const auto name = AsciiName(fileName);
  const std::string_view stem = name ? SharedObjectStem(*name) : std::string_view{};
  const std::string_view directory = LibrarySearchDirectory();
  if (stem.empty() || directory.empty()) {
    return nullptr;
  }
  constexpr std::string_view Prefix = "/lib";
  constexpr std::string_view Suffix = ".so";
  // Put together on the stack: a library already loaded costs no allocation.
  std::array<char, PATH_MAX> path;
  size_t length = 0;
  for (const std::string_view part : {directory, Prefix, stem, Suffix}) {
    if (part.size() > path.size() - length) {
      return nullptr;
    }
    std::memcpy(path.data() + length, part.data(), part.size());
    length += part.size();
  }
  return ProcessLibraries().Open(std::string_view(path.data(), length));
}

ProcAddress LinuxFindFunction(void* /*context*/, ModuleHandle module, const char16_t* procName) {
  if (module == nullptr || procName == nullptr) {
    return nullptr;
  }
  return ProcessLibraries().Find(module, procName);
}

void LinuxCloseLibrary(void* /*context*/, ModuleHandle module) {
  if (module != nullptr) {
    ProcessLibraries().Close(module);
  }
}

// One version of the registry file, shared by every key opened from it. Its memory is used
// again for a later version once no key holds it, and is given back only at the end, so that a
// key opened without a lock may count itself in before it checks that this is still the
// version in force.
struct ParsedRegistry {
  // Set under the cache's lock before it is published, while no key holds it.
  std::string fileName;
  std::string text;
  RegistryTree tree;
  // Keys opened from it and not yet closed, and for a moment those of opens that find it
  // no longer in force.
  ThreadSpreadCount keys;
  // Another version is in force: emptied once the last key is closed.
  std::atomic<bool> replaced{false};
};

// Reads the whole registry file; the error is a system error number.
uint32_t ReadRegistryFile(const std::string& fileName, std::string& text) {
  // Non-blocking, so that a named pipe in its place cannot stall the request.
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return (errno == ENOENT || errno == ENOTDIR) ? ErrorFileNotFound : ErrorAccessDenied;
  }
  struct stat status {};
  uint32_t error = ErrorSuccess;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = ErrorAccessDenied;
  }
  char chunk[4096];
  while (error == ErrorSuccess) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      error = ErrorAccessDenied;
    } else if (got == 0) {
      break;
    } else {
      text.append(chunk, static_cast<size_t>(got));
    }
  }
  close(fd);
  return error;
}

// The registry file as last read, and the version of the file it was read from; under the
// cache's lock.
struct RegistryReading {
  FileVersion version;
  bool settled = false;
};

// A file whose version has not changed since a settled reading is neither read nor parsed
// again, and while the file watch vouches for it, not even looked at, nor is a lock taken; any
// other is read, and parsed again only when its bytes have changed.
class ParsedRegistryCache {
public:
  ParsedRegistryCache() = default;
  ParsedRegistryCache(const ParsedRegistryCache&) = delete;
  ParsedRegistryCache& operator=(const ParsedRegistryCache&) = delete;

  // The version in force, with a key counted on it that Release gives back; nothing, with a
  // system error number, when the file cannot be read or is not a registry.
  ParsedRegistry* Acquire(uint32_t& error) {
    const std::string_view named = RegistryFileName();
    if (named.empty()) {
      error = ErrorFileNotFound;
      return nullptr;
    }
    FileWatch& watch = ProcessFileWatch();
    const uint64_t generation = watch.Generation();
    if (ParsedRegistry* unchanged = UnchangedSince(named, generation)) {
      return unchanged;
    }
    const std::string fileName(named);
    const bool watched = watch.Watch(fileName);
    const uint64_t vouch = watched ? generation + 1 : 0;
    const auto readAt = std::chrono::system_clock::now();
    int errorNumber = 0;
    const auto version = CurrentFileVersion(fileName, errorNumber);
    if (version && version->regular) {
      if (ParsedRegistry* unchanged = Unchanged(fileName, *version, vouch)) {
        return unchanged;
      }
    }
    std::string text;
    if (error = ReadRegistryFile(fileName, text); error != ErrorSuccess) {
      return nullptr;
    }
    // A version taken before the read vouches for the bytes read only when it is settled. The
    // watch vouches for them in any case: it began before the read, so a change made after it
    // moves its count, however soon after a change before it.
    const bool settled = version && IsSettled(*version, readAt);
    std::lock_guard lock(mutex_);
    vouchedAt_.store(0);
    ParsedRegistry* current = current_.load();
    if (current == nullptr || current->fileName != fileName || current->text != text) {
      auto tree = ParseRegistryFile(text);
      if (!tree) {
        error = ErrorBadDb;
        return nullptr;
      }
      current = Publish(fileName, std::move(text), std::move(*tree));
    }
    last_ = RegistryReading{version.value_or(FileVersion{}), settled};
    current->keys.Raise();
    vouchedAt_.store(vouch);
    return current;
  }

  void Release(ParsedRegistry* registry) {
    registry->keys.Lower();
    if (!registry->replaced.load()) {
      return;
    }
    std::lock_guard lock(mutex_);
    EmptyWhenUnused(*registry);
  }

private:
  // The version in force with a key counted on it, when the watch has seen nothing happen to
  // its file since it was vouched for.
  ParsedRegistry* UnchangedSince(std::string_view fileName, uint64_t generation) {
    ParsedRegistry* current = current_.load();
    if (current == nullptr || vouchedAt_.load() != generation + 1) {
      return nullptr;
    }
    current->keys.Raise();
    // Only now may its fields be read: counted in, it cannot be emptied or used again.
    if (current_.load() == current && vouchedAt_.load() == generation + 1 &&
        current->fileName == fileName) {
      return current;
    }
    Release(current);
    return nullptr;
  }
  // The same when a settled version of the same file vouches for the last reading.
  ParsedRegistry* Unchanged(const std::string& fileName, const FileVersion& version,
                            uint64_t vouch) {
    std::lock_guard lock(mutex_);
    ParsedRegistry* current = current_.load();
    const bool same = current != nullptr && last_.settled && last_.version == version &&
                      current->fileName == fileName;
    if (!same) {
      return nullptr;
    }
    current->keys.Raise();
    vouchedAt_.store(vouch);
    return current;
  }
  // Under the lock: puts a new version in force, in the memory of one no key holds when there
  // is one.
  ParsedRegistry* Publish(const std::string& fileName, std::string text, RegistryTree tree) {
    ParsedRegistry* fresh = nullptr;
    for (const auto& registry : versions_) {
      if (registry->replaced.load() && registry->text.empty() && registry->keys.Total() == 0) {
        fresh = registry.get();
        break;
      }
    }
    if (fresh == nullptr) {
      fresh = versions_.emplace_back(std::make_unique<ParsedRegistry>()).get();
    }
    fresh->fileName = fileName;
    fresh->text = std::move(text);
    fresh->tree = std::move(tree);
    fresh->replaced.store(false);
    if (ParsedRegistry* previous = current_.exchange(fresh)) {
      previous->replaced.store(true);
      EmptyWhenUnused(*previous);
    }
    return fresh;
  }
  static void EmptyWhenUnused(ParsedRegistry& registry) {
    if (registry.replaced.load() && registry.keys.Total() == 0) {
      std::string().swap(registry.text);
      RegistryTree().swap(registry.tree);
    }
  }

  std::mutex mutex_;
  RegistryReading last_;
  std::atomic<ParsedRegistry*> current_{nullptr};
  // The watch's count plus one when it last vouched for the version in force; 0 while it does
  // not. Cleared under the lock before the version in force changes.
  std::atomic<uint64_t> vouchedAt_{0};
  std::vector<std::unique_ptr<ParsedRegistry>> versions_;
};

ParsedRegistryCache& RegistryCache() {
  static ParsedRegistryCache cache;
  return cache;
}

// A key's folded path, held in place when it is as short as the keys a request opens, so that
// the open needs no allocation for it.
class FoldedKeyPath {
public:
  // parent, a backslash and below, without trailing backslashes, folded in one pass.
  FoldedKeyPath(std::u16string_view parent, std::u16string_view below) {
    const size_t room = parent.size() + 1 + below.size();
    if (room > inPlace_.size()) {
      elsewhere_.resize(room);
    }
    char16_t* const text = room > inPlace_.size() ? elsewhere_.data() : inPlace_.data();
    size_t length = parent.copy(text, parent.size());
    if (!below.empty()) {
      text[length++] = u'\\';
      length += below.copy(text + length, below.size());
    }
    while (length > 0 && text[length - 1] == u'\\') {
      --length;
    }
    FoldRegistryNameInPlace(std::span<char16_t>(text, length));
    view_ = {text, length};
  }
  FoldedKeyPath(const FoldedKeyPath&) = delete;
  FoldedKeyPath& operator=(const FoldedKeyPath&) = delete;

  std::u16string_view View() const { return view_; }

private:
  std::array<char16_t, 96> inPlace_;
  std::u16string elsewhere_;
  std::u16string_view view_;
};

// An open key is a snapshot of its values, taken from the file at the time of the open.
struct OpenRegistryKey {
  OpenRegistryKey(std::u16string_view parent, std::u16string_view below, ParsedRegistry* from)
      : path(parent, below), file(from) {}
  ~OpenRegistryKey() { RegistryCache().Release(file); }
  OpenRegistryKey(const OpenRegistryKey&) = delete;
  OpenRegistryKey& operator=(const OpenRegistryKey&) = delete;

  FoldedKeyPath path;
  // Counted on until the key is closed.
  ParsedRegistry* file = nullptr;
  // Null when only keys below this one hold values.
  const RegistryValues* values = nullptr;
};

std::optional<std::u16string_view> RootName(RegistryKey root) {
  switch (std::bit_cast<uintptr_t>(root)) {
  case 0x80000000:
    return u"HKEY_CLASSES_ROOT";
  case 0x80000001:
    return u"HKEY_CURRENT_USER";
  case 0x80000002:
    return u"HKEY_LOCAL_MACHINE";
  case 0x80000003:
    return u"HKEY_USERS";
  default:
    return std::nullopt;
  }
}

std::optional<std::u16string_view> KeyPath(RegistryKey key) {
  if (key == nullptr) {
    return std::nullopt;
  }
  if (auto root = RootName(key)) {
    return root;
  }
  return static_cast<OpenRegistryKey*>(key)->path.View();
}

// A key the file does not name exists when it names a key below it; a root always exists.
bool ImpliedKeyExists(const RegistryTree& tree, std::u16string_view path) {
  if (path.find(u'\\') == std::u16string_view::npos) {
    return true;
  }
  const std::u16string prefix = std::u16string(path) + u'\\';
  const auto below = tree.lower_bound(prefix);
  return below != tree.end() && below->first.starts_with(prefix);
}

uint32_t LinuxOpenKey(void* /*context*/, RegistryKey root, const char16_t* subKey,
                      uint32_t /*options*/, uint32_t /*access*/, RegistryKey* result) {
  const auto parent = KeyPath(root);
  if (!parent) {
    return ErrorInvalidHandle;
  }
  if (result == nullptr) {
    return ErrorInvalidParameter;
  }
  uint32_t error = ErrorSuccess;
  ParsedRegistry* file = RegistryCache().Acquire(error);
  if (file == nullptr) {
    return error;
  }
  const std::u16string_view below = subKey == nullptr ? std::u16string_view{} : subKey;
  auto key = std::make_unique<OpenRegistryKey>(*parent, below, file);
  const RegistryTree& tree = file->tree;
  const auto found = tree.find(key->path.View());
  if (found == tree.end() && !ImpliedKeyExists(tree, key->path.View())) {
    return ErrorFileNotFound;
  }
  key->values = found == tree.end() ? nullptr : &found->second;
  *result = key.release();
  return ErrorSuccess;
}

// The folded name of a setting fits a buffer on the stack.
RegistryValues::const_iterator FindValue(const RegistryValues& values, std::u16string_view name) {
  std::array<char16_t, 64> buffer;
  if (name.size() > buffer.size()) {
    return values.find(FoldRegistryName(name));
  }
  std::copy(name.begin(), name.end(), buffer.begin());
  const std::span<char16_t> folded(buffer.data(), name.size());
  FoldRegistryNameInPlace(folded);
  return values.find(std::u16string_view(folded.data(), folded.size()));
}

uint32_t LinuxQueryValue(void* /*context*/, RegistryKey key, const char16_t* valueName,
                         uint32_t* type, uint8_t* data, uint32_t* size) {
  if (key == nullptr || RootName(key)) {
    return key == nullptr ? ErrorInvalidHandle : ErrorFileNotFound;
  }
  if (data != nullptr && size == nullptr) {
    return ErrorInvalidParameter;
  }
  const RegistryValues* values = static_cast<OpenRegistryKey*>(key)->values;
  if (values == nullptr) {
    return ErrorFileNotFound;
  }
  const auto found = FindValue(*values, valueName == nullptr ? u"" : valueName);
  if (found == values->end()) {
    return ErrorFileNotFound;
  }
  const auto& value = found->second;
  const auto valueSize = static_cast<uint32_t>(value.data.size());
  if (type != nullptr) {
    *type = value.type;
  }
  if (data != nullptr && *size < valueSize) {
    *size = valueSize;
    return ErrorMoreData;
  }
  if (data != nullptr && valueSize > 0) {
    std::memcpy(data, value.data.data(), valueSize);
  }
  if (size != nullptr) {
    *size = valueSize;
  }
  return ErrorSuccess;
}

uint32_t LinuxCloseKey(void* /*context*/, RegistryKey key) {
  if (key == nullptr) {
    return ErrorInvalidHandle;
  }
  if (!RootName(key)) {
    delete static_cast<OpenRegistryKey*>(key);
  }
  return ErrorSuccess;
}

// The file keeps names folded, so they come back in capitals.
uint32_t LinuxEnumValue(void* /*context*/, RegistryKey key, uint32_t index, char16_t* name,
                        uint32_t* length) {
  if (key == nullptr) {
    return ErrorInvalidHandle;
  }
  if (name == nullptr || length == nullptr) {
    return ErrorInvalidParameter;
  }
  const RegistryValues* values =
      RootName(key) ? nullptr : static_cast<OpenRegistryKey*>(key)->values;
  if (values == nullptr || index >= values->size()) {
    return ErrorNoMoreItems;
  }
  const std::u16string& found = std::next(values->begin(), index)->first;
  if (found.size() >= *length) {
    return ErrorMoreData;
  }
  std::copy(found.begin(), found.end(), name);
  name[found.size()] = u'\0';
  *length = static_cast<uint32_t>(found.size());
  return ErrorSuccess;
}

constexpr SystemServices LinuxSystemServices{
    nullptr,      LinuxOpenLibrary, LinuxFindFunction, LinuxCloseLibrary,
    LinuxOpenKey, LinuxQueryValue,  LinuxCloseKey,     LinuxEnumValue,
};

} // namespace

const SystemServices& NativeSystemServices() {
  return LinuxSystemServices;
}

} // namespace kvr
