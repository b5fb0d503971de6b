// The Windows implementation: writes in place flushed with FlushFileBuffers, replaces by moving
// a flushed temporary file over the old one with a write-through move.
#include "devices/kvrapi/device_files.h"

#include "base/windows/wide_text.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>

namespace kvr {

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

OwnedHandle Open(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags = 0,
                 DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE) {
  const HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

FileHandle WindowsOpenInPlace(void* /*context*/, const std::string& path) {
  const std::wstring name = WideTextFromUtf8(path);
  FileHandle file = NoFile;
  if (!name.empty()) {
    // A profile that takes over the store opens it while its predecessor may still hold it.
    if (OwnedHandle opened = Open(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
      file = reinterpret_cast<FileHandle>(opened.release());
    }
  }
  return file;
}

bool WindowsWriteDurably(void* /*context*/, FileHandle file, uint64_t offset,
                         std::string_view bytes) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  // A file removed or replaced under its name would never be read again.
  FILE_STANDARD_INFO standard{};
  return SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && WriteAll(handle, bytes) &&
         FlushFileBuffers(handle) &&
         GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
         !standard.DeletePending && standard.NumberOfLinks > 0;
}

void WindowsCloseFile(void* /*context*/, FileHandle file) {
  CloseHandle(reinterpret_cast<HANDLE>(file));
}

// Beside the target, so that the move stays on one volume, and named as the store's loader
// recognises an interrupted save's temporary: the file's name, a dot, six letters or digits.
std::wstring TemporaryName(const std::wstring& path) {
  static constexpr wchar_t Letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> made{0};
  uint64_t seed = std::random_device{}() ^ (uint64_t{GetCurrentProcessId()} << 32) ^ ++made;
  std::wstring name = path + L".";
  for (int i = 0; i < 6; ++i, seed /= 36) {
    name += Letters[seed % 36];
  }
  return name;
}

// A fresh temporary; another save's of the same name is never opened.
OwnedHandle CreateTemporary(const std::wstring& path, std::wstring& temporary) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = TemporaryName(path);
    if (OwnedHandle file = Open(temporary, GENERIC_WRITE, CREATE_NEW)) {
      return file;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  return nullptr;
}

bool WindowsReplaceDurably(void* /*context*/, const std::string& path, std::string_view bytes) {
  const std::wstring name = WideTextFromUtf8(path);
  if (name.empty()) {
    return false;
  }
  std::wstring temporary;
  OwnedHandle file = CreateTemporary(name, temporary);
  if (!file) {
    return false;
  }
  bool saved = WriteAll(file.get(), bytes) && FlushFileBuffers(file.get());
  saved = CloseHandle(file.release()) && saved;
  // Replacing over an existing file takes MoveFileEx; the write-through returns only once the
  // move is on disk.
  saved = saved && MoveFileExW(temporary.c_str(), name.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!saved) {
    DeleteFileW(temporary.c_str());
  }
  return saved;
}

// Windows counts 100 ns ticks from 1601; stamps count nanoseconds from 1970.
int64_t UnixNanoseconds(int64_t ticks) {
  constexpr int64_t TicksFrom1601To1970 = 116444736000000000;
  return (ticks - TicksFrom1601To1970) * 100;
}

FileStamp WindowsTakeStamp(void* /*context*/, const std::string& path) {
  FileStamp stamp;
  stamp.path = path;
  const std::wstring name = WideTextFromUtf8(path);
  OwnedHandle file =
      name.empty() ? nullptr
                   : Open(name, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  BY_HANDLE_FILE_INFORMATION identity{};
  FILE_BASIC_INFO times{};
  if (!file || !GetFileInformationByHandle(file.get(), &identity) ||
      !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &times, sizeof times)) {
    return stamp;
  }
  stamp.exists = true;
  stamp.device = identity.dwVolumeSerialNumber;
  stamp.inode = uint64_t{identity.nFileIndexHigh} << 32 | identity.nFileIndexLow;
  stamp.size = static_cast<int64_t>(uint64_t{identity.nFileSizeHigh} << 32 | identity.nFileSizeLow);
  stamp.modifiedNs = UnixNanoseconds(times.LastWriteTime.QuadPart);
  stamp.changedNs = UnixNanoseconds(times.ChangeTime.QuadPart);
  return stamp;
}

// Stamps alone tell changes here.
bool WindowsWatchFile(void* /*context*/, const std::string& /*path*/) {
  return false;
}

uint64_t WindowsChangeCount(void* /*context*/) {
  return 0;
}

constexpr DeviceFiles WindowsDeviceFiles{
    nullptr,          WindowsOpenInPlace,    WindowsWriteDurably,
    WindowsCloseFile, WindowsReplaceDurably, WindowsTakeStamp,
    WindowsWatchFile, WindowsChangeCount};

} // namespace

const DeviceFiles& NativeDeviceFiles() {
  return WindowsDeviceFiles;
}

} // namespace kvr
