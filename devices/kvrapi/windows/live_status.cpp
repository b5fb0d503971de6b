// What Windows reports about itself. It keeps no load averages, so those objects read as
// unavailable.
#include "devices/kvrapi/live_status.h"

#include "base/utf.h"

#include <windows.h>

#include <string>

namespace kvr {

std::optional<std::string> HostName() {
  wchar_t name[256] = {};
  DWORD length = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &length)) {
    return std::nullopt;
  }
  return Utf16ToUtf8(std::u16string(name, name + length));
}

// The version as the kernel reports it; the documented GetVersionEx answers what the
// executable's manifest claims instead.
std::optional<std::string> OperatingSystem() {
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (rtlGetVersion == nullptr || rtlGetVersion(&version) != 0) {
    return std::nullopt;
  }
  return "Windows " + std::to_string(version.dwMajorVersion) + "." +
         std::to_string(version.dwMinorVersion) + "." + std::to_string(version.dwBuildNumber);
}

std::optional<uint64_t> SystemUptimeSeconds() {
  return GetTickCount64() / 1000;
}

std::optional<uint32_t> LoadAverageHundredths(int /*minutes*/) {
  return std::nullopt;
}

std::optional<uint32_t> CpuCount() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count == 0 ? std::nullopt : std::optional<uint32_t>{count};
}

std::optional<MemoryStatus> Memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) {
    return std::nullopt;
  }
  return MemoryStatus{status.ullTotalPhys / 1024, status.ullAvailPhys / 1024};
}

} // namespace kvr
