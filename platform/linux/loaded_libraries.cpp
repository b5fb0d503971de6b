#include "platform/linux/loaded_libraries.h"

#include "base/utf.h"
#include "platform/linux/file_version.h"

#include <atomic>
#include <bit>
#include <dlfcn.h>
#include <vector>

namespace kvr {

namespace {

// A name and its hash, taken in one pass over the terminated text.
struct HashedName {
  std::u16string_view text;
  uint64_t hash = 0xcbf29ce484222325;

  explicit HashedName(const char16_t* name) {
    const char16_t* end = name;
    for (; *end != u'\0'; ++end) {
      hash = (hash ^ *end) * 0x100000001b3;
    }
    text = std::u16string_view(name, static_cast<size_t>(end - name));
  }
};

// The names looked up in one module so far and what the loader answered, null included. Each
// new name publishes a new list, and the old ones stay until the module is unloaded, so a
// look-up reads the current list without a lock.
class ExportCache {
public:
  ProcAddress Find(void* handle, const HashedName& name) {
    if (const Entry* entry = Cached(current_.load(std::memory_order_acquire), name)) {
      return entry->address;
    }
    std::lock_guard lock(mutex_);
    const Entries* current = current_.load(std::memory_order_relaxed);
    if (const Entry* entry = Cached(current, name)) {
      return entry->address;
    }
    const auto ascii = Utf16ToAscii(name.text);
    const ProcAddress address =
        ascii ? std::bit_cast<ProcAddress>(dlsym(handle, ascii->c_str())) : nullptr;
    auto next =
        current == nullptr ? std::make_unique<Entries>() : std::make_unique<Entries>(*current);
    next->push_back({name.hash, std::u16string(name.text), address});
    current_.store(next.get(), std::memory_order_release);
    versions_.push_back(std::move(next));
    return address;
  }

private:
  struct Entry {
    uint64_t hash;
    std::u16string name;
    ProcAddress address;
  };
  using Entries = std::vector<Entry>;

  static const Entry* Cached(const Entries* entries, const HashedName& name) {
    if (entries == nullptr) {
      return nullptr;
    }
    for (const Entry& entry : *entries) {
      if (entry.hash == name.hash && entry.name == name.text) {
        return &entry;
      }
    }
    return nullptr;
  }

  std::atomic<const Entries*> current_{nullptr};
  std::mutex mutex_;
  std::vector<std::unique_ptr<const Entries>> versions_;
};

} // namespace

struct LoadedLibraries::Library {
  std::string path;
  FileVersion version;
  void* handle = nullptr;
  // References handed out by Open and not yet given back by Close.
  uint32_t users = 0;
  // The file has been replaced: unloaded as soon as the last user leaves.
  bool outdated = false;
  ExportCache exports;
};

LoadedLibraries::~LoadedLibraries() {
  for (auto& [path, library] : byPath_) {
    dlclose(library->handle);
  }
}

ModuleHandle LoadedLibraries::Open(const std::string& path) {
  int error = 0;
  const auto version = CurrentFileVersion(path, error);
  if (!version) {
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  std::unique_ptr<Library>& library = byPath_[path];
  if (library && library->users > 0 && library->version != *version) {
    // The loader hands out the loaded library for its path as long as anyone holds it.
    library->outdated = true;
  }
  if (library && (library->users > 0 || library->version == *version)) {
    ++library->users;
    return library.get();
  }
  if (library) {
    dlclose(library->handle);
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    byPath_.erase(path);
    return nullptr;
  }
  library = std::make_unique<Library>();
  library->path = path;
  library->version = *version;
  library->handle = handle;
  library->users = 1;
  return library.get();
}

ProcAddress LoadedLibraries::Find(ModuleHandle module, const char16_t* name) {
  auto* library = static_cast<Library*>(module);
  return library->exports.Find(library->handle, HashedName(name));
}

void LoadedLibraries::Close(ModuleHandle module) {
  auto* library = static_cast<Library*>(module);
  std::lock_guard lock(mutex_);
  if (--library->users == 0 && library->outdated) {
    dlclose(library->handle);
    const std::string path = library->path;
    byPath_.erase(path);
  }
}

LoadedLibraries& ProcessLibraries() {
  static LoadedLibraries libraries;
  return libraries;
}

} // namespace kvr
