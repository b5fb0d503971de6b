#include "tests/support/test_system.h"

#include "base/utf.h"
#include "base/windows/wide_text.h"
#include "tests/doubles/test_environment.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kvr::test {
namespace {

std::wstring WidePath(const std::string& path) {
  std::wstring wide(path.size() + 1, L'\0');
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return wide;
}

// Set in the child of RunInDyingChild, to the argument its work is given.
constexpr const char* DyingChildVariable = "KVR_TEST_DYING_CHILD";

// The running test program again, running only the running test.
std::wstring CommandLineOfThisTest() {
  std::wstring program(MAX_PATH, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return L"\"" + program + L"\" --gtest_filter=" +
         WideTextFromUtf8(std::string(test->test_suite_name()) + "." + test->name());
}

} // namespace

// As a web server loads an extension: the library's own imports are searched beside it.
DynamicLibrary::DynamicLibrary(const std::string& path)
    : handle_(LoadLibraryExW(WidePath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load " + path + ": error " + std::to_string(GetLastError()));
  }
}

DynamicLibrary::~DynamicLibrary() {
  FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// The C runtime's copy and the process's, which the product reads with GetEnvironmentVariableW.
void SetProcessEnvironment(const std::string& name, const std::optional<std::string>& value) {
  _putenv_s(name.c_str(), value ? value->c_str() : "");
  SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

std::string SystemHostName() {
  wchar_t name[256] = {};
  DWORD length = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &length)) {
    throw std::runtime_error("GetComputerNameExW failed: error " + std::to_string(GetLastError()));
  }
  return Utf16ToUtf8(std::u16string(name, name + length));
}

uint64_t SystemUptimeSeconds() {
  return GetTickCount64() / 1000;
}

uint32_t OnlineProcessorCount() {
  return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
}

bool SystemKeepsLoadAverages() {
  return false;
}

// Set through the file's handle: Wine's call by name adds the folder's inheritable entries
// even to a list marked as protected from them.
void ShareFileWithOthers(const std::string& path, bool shared) {
  HANDLE token = nullptr;
  alignas(TOKEN_USER) char user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)] = {};
  DWORD userSize = 0;
  const bool known = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                     GetTokenInformation(token, TokenUser, user, sizeof user, &userSize);
  if (token != nullptr) {
    CloseHandle(token);
  }
  alignas(SID) char everyone[SECURITY_MAX_SID_SIZE] = {};
  DWORD everyoneSize = sizeof everyone;
  alignas(ACL) char list[512] = {};
  auto* accessList = reinterpret_cast<ACL*>(list);
  SECURITY_DESCRIPTOR descriptor{};
  const bool built =
      known && CreateWellKnownSid(WinWorldSid, nullptr, everyone, &everyoneSize) &&
      InitializeAcl(accessList, sizeof list, ACL_REVISION) &&
      AddAccessAllowedAce(accessList, ACL_REVISION, FILE_ALL_ACCESS,
                          reinterpret_cast<TOKEN_USER*>(user)->User.Sid) &&
      (!shared || AddAccessAllowedAce(accessList, ACL_REVISION, FILE_GENERIC_READ, everyone)) &&
      InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&descriptor, TRUE, accessList, FALSE) &&
      SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  if (!built) {
    throw std::runtime_error("cannot build an access list: error " +
                             std::to_string(GetLastError()));
  }
  HANDLE file = CreateFileW(WidePath(path).c_str(), READ_CONTROL | WRITE_DAC,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  const bool set = file != INVALID_HANDLE_VALUE &&
                   SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, &descriptor);
  const DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  if (!set) {
    throw std::runtime_error("cannot set who may read " + path + ": error " +
                             std::to_string(error));
  }
}

// Windows has no fork: the child is this program again, running this test alone, and it does
// the work where the test calls for it. TerminateProcess ends it as a crash would, so the
// child's own fixture cannot remove its files: it makes them in a temporary directory of the
// parent's, which the parent removes.
int RunInDyingChild(const std::string& argument,
                    const std::function<int(const std::string&)>& work) {
  if (const char* given = std::getenv(DyingChildVariable)) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(work(given)));
  }
  std::wstring commandLine = CommandLineOfThisTest();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const doubles::TemporaryDirectory childTemp;
  BOOL started = FALSE;
  {
    // The system's temporary path comes from TMP first.
    const doubles::ScopedEnvironment temp("TMP", childTemp.Path().string());
    const doubles::ScopedEnvironment dying(DyingChildVariable, argument);
    started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &child);
  }
  if (!started) {
    throw std::runtime_error("CreateProcessW failed: error " + std::to_string(GetLastError()));
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  const bool exited = GetExitCodeProcess(child.hProcess, &status) != 0;
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return exited ? static_cast<int>(status) : -1;
}

} // namespace kvr::test
