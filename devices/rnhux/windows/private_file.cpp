// Windows keeps who may read a file in its access list, not in mode bits: the file is the
// service's own when the list lets in no one but its owner, SYSTEM and the Administrators.
#include "devices/rnhux/private_file.h"

#include "base/windows/wide_text.h"
#include "devices/rnhux/windows/file_exposure.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <system_error>

namespace kvr {
namespace {

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// Reading it, changing it, or changing who may.
constexpr ACCESS_MASK ExposingRights = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                       GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC |
                                       WRITE_OWNER;

bool IsTrusted(PSID sid, PSID owner) {
  return EqualSid(sid, owner) || IsWellKnownSid(sid, WinLocalSystemSid) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) {
    return "an unreadable SID";
  }
  const std::unique_ptr<wchar_t, LocalFreer> owned(text);
  return Utf8FromWideText(text);
}

// DOMAIN\name, or the SID where the name cannot be found.
std::string AccountName(PSID sid) {
  wchar_t name[256] = {};
  wchar_t domain[256] = {};
  DWORD nameLength = static_cast<DWORD>(std::size(name));
  DWORD domainLength = static_cast<DWORD>(std::size(domain));
  SID_NAME_USE use{};
  if (!LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use)) {
    return SidText(sid);
  }
  const std::string user = Utf8FromWideText(name);
  return domainLength == 0 ? user : Utf8FromWideText(domain) + "\\" + user;
}

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

} // namespace

FileExposure ExposureOf(PACL accessList, PSID owner) {
  if (accessList == nullptr) {
    return {true, "", ""};
  }
  for (DWORD index = 0; index < accessList->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(accessList, index, &entry)) {
      continue;
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Denials only take rights away; an entry only for what the folder's new files inherit
    // does not apply to the file. A conditional grant may hold when the file is opened; both
    // kinds of grant lay out the rights and the SID alike.
    const bool grants = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                        header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    if (!grants || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = &allowed->SidStart;
    if ((allowed->Mask & ExposingRights) != 0 && !IsTrusted(sid, owner)) {
      return {true, AccountName(sid), SidText(sid)};
    }
  }
  return {};
}

std::string PrivateFileProblem(const std::string& path) {
  PSID owner = nullptr;
  PACL accessList = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoW(WideTextFromUtf8(path).c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            &owner, nullptr, &accessList, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    return "cannot be read: " + std::system_category().message(static_cast<int>(error));
  }
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  const FileExposure exposure = ExposureOf(accessList, owner);
  if (!exposure.open) {
    return {};
  }
  std::string problem = "is open to other users (" +
                        (exposure.account.empty() ? std::string("it has no access list, so anyone")
                                                  : exposure.account) +
                        " may read or change it); make it the service's own: icacls " +
                        Quoted(path) + " /inheritance:r /grant:r *" + SidText(owner) + ":F";
  if (!exposure.sid.empty()) {
    problem += ", then icacls " + Quoted(path) + " /remove:g *" + exposure.sid;
  }
  return problem;
}

} // namespace kvr
