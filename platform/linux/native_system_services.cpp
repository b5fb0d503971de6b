// The Linux implementation: shared objects through the dynamic loader, the registry from a
// text file.
#include "base/utf.h"
#include "platform/file_location.h"
#include "platform/linux/file_version.h"
#include "platform/linux/file_watch.h"
#include "platform/linux/loaded_libraries.h"
#include "platform/linux/registry_file.h"
#include "platform/system_services.h"

#include <array>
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
  const char* configured = std::getenv("KVR_LIBRARY_PATH");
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

// One version of the registry file, shared by every key opened from it.
struct ParsedRegistry {
  std::string text;
  RegistryTree tree;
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

// The registry file as last read, and the version of the file it was read from.
struct RegistryReading {
  std::string fileName;
  FileVersion version;
  bool settled = false;
  // The file watch's count when the file was last found to be this version.
  std::optional<uint64_t> verifiedAt;
  std::shared_ptr<const ParsedRegistry> parsed;
};

// A file whose version has not changed since a settled reading is neither read nor parsed
// again, and while the file watch vouches for it, not even looked at; any other is read, and
// parsed again only when its bytes have changed.
class ParsedRegistryCache {
public:
  // Nothing, with a system error number, when the file cannot be read or is not a registry.
  std::shared_ptr<const ParsedRegistry> Current(uint32_t& error) {
    const std::string fileName = RegistryFileName();
    if (fileName.empty()) {
      error = ErrorFileNotFound;
      return nullptr;
    }
    FileWatch& watch = ProcessFileWatch();
    const uint64_t generation = watch.Generation();
    if (auto unchanged = UnchangedSince(fileName, generation)) {
      return unchanged;
    }
    const bool watched = watch.Watch(fileName);
    const std::optional<uint64_t> verifiedAt =
        watched ? std::optional<uint64_t>(generation) : std::nullopt;
    const auto readAt = std::chrono::system_clock::now();
    int errorNumber = 0;
    const auto version = CurrentFileVersion(fileName, errorNumber);
    if (version && version->regular) {
      if (auto unchanged = Unchanged(fileName, *version, verifiedAt)) {
        return unchanged;
      }
    }
    std::string text;
    if (error = ReadRegistryFile(fileName, text); error != ErrorSuccess) {
      return nullptr;
    }
    std::shared_ptr<const ParsedRegistry> parsed = LastParsed();
    if (!parsed || parsed->text != text) {
      auto tree = ParseRegistryFile(text);
      if (!tree) {
        error = ErrorBadDb;
        return nullptr;
      }
      parsed =
          std::make_shared<const ParsedRegistry>(ParsedRegistry{std::move(text), std::move(*tree)});
    }
    // A version taken before the read vouches for the bytes read only when it is settled. The
    // watch vouches for them in any case: it began before the read, so a change made after it
    // moves its count, however soon after a change before it.
    const bool settled = version && IsSettled(*version, readAt);
    std::lock_guard lock(mutex_);
    last_ = RegistryReading{fileName, version.value_or(FileVersion{}), settled, verifiedAt, parsed};
    return parsed;
  }

private:
  // The last reading, when the watch has seen nothing happen to its file since it was vouched
  // for.
  std::shared_ptr<const ParsedRegistry> UnchangedSince(const std::string& fileName,
                                                       uint64_t generation) {
    std::lock_guard lock(mutex_);
    const bool same = last_.verifiedAt == generation && last_.fileName == fileName;
    return same ? last_.parsed : nullptr;
  }
  // The last reading, when a settled version of the same file vouches for it.
  std::shared_ptr<const ParsedRegistry> Unchanged(const std::string& fileName,
                                                  const FileVersion& version,
                                                  std::optional<uint64_t> verifiedAt) {
    std::lock_guard lock(mutex_);
    const bool same = last_.settled && last_.version == version && last_.fileName == fileName;
    if (!same) {
      return nullptr;
    }
    last_.verifiedAt = verifiedAt;
    return last_.parsed;
  }
  std::shared_ptr<const ParsedRegistry> LastParsed() {
    std::lock_guard lock(mutex_);
    return last_.parsed;
  }

  std::mutex mutex_;
  RegistryReading last_;
};

ParsedRegistryCache& RegistryCache() {
  static ParsedRegistryCache cache;
  return cache;
}

// An open key is a snapshot of its values, taken from the file at the time of the open.
struct OpenRegistryKey {
  std::u16string path;
  std::shared_ptr<const ParsedRegistry> file;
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
  return static_cast<OpenRegistryKey*>(key)->path;
}

// Folded in one pass into a string of the full length.
std::u16string JoinKeyPath(std::u16string_view parent, const char16_t* subKey) {
  const std::u16string_view below = subKey == nullptr ? std::u16string_view{} : subKey;
  std::u16string path;
  path.reserve(parent.size() + 1 + below.size());
  path += parent;
  if (!below.empty()) {
    path += u'\\';
    path += below;
  }
  while (!path.empty() && path.back() == u'\\') {
    path.pop_back();
  }
  FoldRegistryNameInPlace(path);
  return path;
}

// A key the file does not name exists when it names a key below it; a root always exists.
bool ImpliedKeyExists(const RegistryTree& tree, const std::u16string& path) {
  if (path.find(u'\\') == std::u16string::npos) {
    return true;
  }
  const std::u16string prefix = path + u'\\';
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
  auto file = RegistryCache().Current(error);
  if (!file) {
    return error;
  }
  auto path = JoinKeyPath(*parent, subKey);
  const RegistryTree& tree = file->tree;
  const auto found = tree.find(path);
  if (found == tree.end() && !ImpliedKeyExists(tree, path)) {
    return ErrorFileNotFound;
  }
  const RegistryValues* values = found == tree.end() ? nullptr : &found->second;
  *result = new OpenRegistryKey{std::move(path), std::move(file), values};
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

constexpr SystemServices LinuxSystemServices{
    nullptr,      LinuxOpenLibrary, LinuxFindFunction, LinuxCloseLibrary,
    LinuxOpenKey, LinuxQueryValue,  LinuxCloseKey,
};

} // namespace

const SystemServices& NativeSystemServices() {
  return LinuxSystemServices;
}

} // namespace kvr
