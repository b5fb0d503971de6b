#include "platform/linux/loaded_libraries.h"

#include "base/utf.h"
#include "platform/linux/file_version.h"
#include "platform/linux/file_watch.h"
#include "platform/linux/thread_spread_count.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace kvr {

namespace {

// A name and its hash. The hash mixes the length with the first and the last four units, which
// tell the names of one library apart, so that only the length takes a pass over the text; the
// comparison of the whole name follows.
struct HashedName {
  std::u16string_view text;
  uint64_t hash = 0;

  explicit HashedName(const char16_t* name) : text(name) {
    const size_t length = text.size();
    uint64_t head = 0;
    uint64_t tail = 0;
    if (length >= 4) {
      std::memcpy(&head, text.data(), sizeof head);
      std::memcpy(&tail, text.data() + length - 4, sizeof tail);
    } else {
      std::memcpy(&head, text.data(), length * sizeof(char16_t));
    }
    hash = (head * 0x9E3779B97F4A7C15 ^ tail) * 0xC2B2AE3D27D4EB4F ^ length;
  }
};

// The names looked up in one module so far and what the loader answered, null included, in
// an open-addressed table by hash. Each new name publishes a new table, and the old ones stay
// until the module is unloaded, so a look-up reads the current table without a lock.
class ExportCache {
public:
  ProcAddress Find(void* handle, const HashedName& name) {
    if (const Entry* entry = Cached(current_.load(std::memory_order_acquire), name)) {
      return entry->address;
    }
    std::lock_guard lock(mutex_);
    const Table* current = current_.load(std::memory_order_relaxed);
    if (const Entry* entry = Cached(current, name)) {
      return entry->address;
    }
    const auto ascii = Utf16ToAscii(name.text);
    const ProcAddress address =
        ascii ? std::bit_cast<ProcAddress>(dlsym(handle, ascii->c_str())) : nullptr;
    std::vector<Entry> entries = current == nullptr ? std::vector<Entry>{} : current->entries;
    entries.push_back({name.hash, std::u16string(name.text), address});
    auto next = std::make_unique<const Table>(std::move(entries));
    current_.store(next.get(), std::memory_order_release);
    versions_.push_back(std::move(next));
    return address;
  }

  // Only while nothing looks names up: the module is being unloaded.
  void Clear() {
    std::lock_guard lock(mutex_);
    current_.store(nullptr, std::memory_order_relaxed);
    versions_.clear();
  }

private:
  struct Entry {
    uint64_t hash;
    std::u16string name;
    ProcAddress address;
  };
  // The high bits folded in, where the multiplications leave most of the text.
  static size_t FirstSlot(uint64_t hash, size_t slots) {
    return (hash ^ (hash >> 32)) & (slots - 1);
  }

  struct Table {
    std::vector<Entry> entries;
    // Indexes into entries, or Free; at most half of them taken.
    std::vector<uint32_t> slots;

    static constexpr uint32_t Free = UINT32_MAX;

    explicit Table(std::vector<Entry> all)
        : entries(std::move(all)), slots(std::bit_ceil(2 * entries.size()), Free) {
      for (uint32_t i = 0; i < entries.size(); ++i) {
        size_t slot = FirstSlot(entries[i].hash, slots.size());
        while (slots[slot] != Free) {
          slot = (slot + 1) & (slots.size() - 1);
        }
        slots[slot] = i;
      }
    }
  };

  static const Entry* Cached(const Table* table, const HashedName& name) {
    if (table == nullptr) {
      return nullptr;
    }
    const size_t mask = table->slots.size() - 1;
    for (size_t slot = FirstSlot(name.hash, table->slots.size()); table->slots[slot] != Table::Free;
         slot = (slot + 1) & mask) {
      const Entry& entry = table->entries[table->slots[slot]];
      if (entry.hash == name.hash && entry.name.size() == name.text.size() &&
          std::memcmp(entry.name.data(), name.text.data(), name.text.size() * 2) == 0) {
        return &entry;
      }
    }
    return nullptr;
  }

  std::atomic<const Table*> current_{nullptr};
  std::mutex mutex_;
  std::vector<std::unique_ptr<const Table>> versions_;
};

} // namespace

struct LoadedLibraries::Library {
  explicit Library(std::string at) : path(std::move(at)) {}

  const std::string path;
  // Changed under the mutex only while no reference is out, and before vouchedAt is set.
  FileVersion version;
  void* handle = nullptr;
  ExportCache exports;
  // The watch's count plus one when the file was last found to be this version; 0 while
  // nothing vouches for it. Cleared under the mutex before the references are summed, and
  // checked by a lock-free open after it counts its reference, so that one of the two sees the
  // other.
  std::atomic<uint64_t> vouchedAt{0};
  // The watch's count plus one when the file was last found missing, or 0: until the count
  // moves (the file's directory tells of its creation), an open answers null without a look.
  std::atomic<uint64_t> missingAt{0};
  // The file has been replaced: unloaded as soon as the last user leaves.
  std::atomic<bool> outdated{false};
  // References handed out by Open and not yet given back by Close, and for a moment those of
  // lock-free opens that find the library no longer vouched for.
  ThreadSpreadCount users;
};

LoadedLibraries::~LoadedLibraries() {
  for (auto& [path, library] : byPath_) {
    if (library->handle != nullptr) {
      dlclose(library->handle);
    }
  }
}

ModuleHandle LoadedLibraries::Open(std::string_view path) {
  const uint64_t generation = ProcessFileWatch().Generation();
  if (KnownMissing(path, generation)) {
    return nullptr;
  }
  if (ModuleHandle unchanged = OpenUnchanged(path, generation)) {
    return unchanged;
  }
  return OpenLooking(std::string(path), generation);
}

bool LoadedLibraries::KnownMissing(std::string_view path, uint64_t generation) const {
  const Library* library = latest_.load(std::memory_order_acquire);
  return library != nullptr && library->path == path && library->missingAt.load() == generation + 1;
}

ModuleHandle LoadedLibraries::OpenUnchanged(std::string_view path, uint64_t generation) {
  Library* library = latest_.load(std::memory_order_acquire);
  if (library == nullptr || library->path != path || library->vouchedAt.load() != generation + 1) {
    return nullptr;
  }
  library->users.Raise();
  if (library->vouchedAt.load() == generation + 1) {
    return library;
  }
  Close(library);
  return nullptr;
}

ModuleHandle LoadedLibraries::OpenLooking(const std::string& path, uint64_t generation) {
  const bool watched = ProcessFileWatch().Watch(path);
  int error = 0;
  const auto version = CurrentFileVersion(path, error);
  std::lock_guard lock(mutex_);
  Library& library = Entry(path);
  if (!version) {
    if (watched && error == ENOENT) {
      library.missingAt.store(generation + 1);
      latest_.store(&library, std::memory_order_release);
    }
    return nullptr;
  }
  library.missingAt.store(0);
  // No lock-free open may count on the library from here until it is vouched for again.
  library.vouchedAt.store(0);
  const bool held = library.handle != nullptr && library.users.Total() > 0;
  if (held && library.version != *version) {
    // The loader hands out the loaded library for its path as long as anyone holds it.
    library.outdated.store(true);
  }
  if (held || (library.handle != nullptr && library.version == *version)) {
    library.users.Raise();
    if (watched && !library.outdated.load()) {
      library.vouchedAt.store(generation + 1);
    }
    return &library;
  }
  if (library.handle != nullptr) {
    Unload(library);
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return nullptr;
  }
  library.handle = handle;
  library.version = *version;
  library.users.Raise();
  latest_.store(&library, std::memory_order_release);
  if (watched) {
    library.vouchedAt.store(generation + 1);
  }
  return &library;
}

LoadedLibraries::Library& LoadedLibraries::Entry(const std::string& path) {
  auto found = byPath_.find(path);
  if (found == byPath_.end()) {
    found = byPath_.emplace(path, std::make_unique<Library>(path)).first;
  }
  return *found->second;
}

void LoadedLibraries::Unload(Library& library) {
  dlclose(library.handle);
  library.handle = nullptr;
  library.version = {};
  library.exports.Clear();
  library.outdated.store(false);
}

ProcAddress LoadedLibraries::Find(ModuleHandle module, const char16_t* name) {
  auto* library = static_cast<Library*>(module);
  return library->exports.Find(library->handle, HashedName(name));
}

void LoadedLibraries::Close(ModuleHandle module) {
  auto* library = static_cast<Library*>(module);
  library->users.Lower();
  if (!library->outdated.load()) {
    return;
  }
  std::lock_guard lock(mutex_);
  if (library->outdated.load() && library->users.Total() == 0) {
    Unload(*library);
  }
}

LoadedLibraries& ProcessLibraries() {
  static LoadedLibraries libraries;
  return libraries;
}

} // namespace kvr
