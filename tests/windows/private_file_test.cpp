// Who a file's access list lets in, tried on lists built in memory, since Wine keeps for a file
// only what its mode bits hold; and the check on real files, in the two states Wine keeps.
#include "base/windows/wide_text.h"
#include "devices/rnhux/private_file.h"
#include "devices/rnhux/windows/file_exposure.h"
#include "tests/doubles/test_environment.h"
#include "tests/support/test_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace kvr {
namespace {

constexpr const wchar_t* Owner = L"S-1-5-21-1-2-3-1001";
// Shares the owner's domain part, S-1-5-21-1-2-3, and differs only in the last number, 1002
// against 1001, so an account must be compared by its whole SID to count as a stranger.
constexpr const wchar_t* OtherUser = L"S-1-5-21-1-2-3-1002";
constexpr const wchar_t* System = L"S-1-5-18";
constexpr const wchar_t* Administrators = L"S-1-5-32-544";
constexpr const wchar_t* Users = L"S-1-5-32-545";
constexpr const wchar_t* Everyone = L"S-1-1-0";

// ConvertStringSidToSidW allocates the SID with LocalAlloc, so it has to go back through
// LocalFree, not delete.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
using Sid = std::unique_ptr<void, LocalFreer>;

// A text that does not convert fails the test but does not stop it; the caller then holds a null
// Sid.
Sid SidOf(const wchar_t* text) {
  PSID sid = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << GetLastError();
  return Sid(sid);
}

// With only a SID and rights given, an entry is a plain grant that applies to the file itself.
// Denials, conditions and inheritance are asked for through the last two fields.
struct Entry {
  const wchar_t* sid;
  ACCESS_MASK rights;
  BYTE type = ACCESS_ALLOWED_ACE_TYPE;
  BYTE flags = 0;
};

// An access list of the entries in their order. Allowed, denied and conditional entries share
// one layout: the header, the rights, the SID, and for a condition its expression after them.
class AccessList {
public:
  // The list is built inside this object's own storage, so the pointer that get() returns is good
  // only while the object lives.
  explicit AccessList(const std::vector<Entry>& entries)
      : list_(reinterpret_cast<ACL*>(storage_.data())) {
    EXPECT_TRUE(InitializeAcl(list_, static_cast<DWORD>(storage_.size()), ACL_REVISION));
    for (const Entry& entry : entries) {
      const Sid sid = SidOf(entry.sid);
      // A condition's expression starts with "artx"; the rest does not matter here.
      const std::string condition = entry.type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ? "artx" : "";
      const DWORD sidLength = GetLengthSid(sid.get());
      // An entry's size must be a multiple of four. Everyone's SID has 12 bytes, so a conditional
      // entry for it takes 4 + 4 + 12 + 4 = 24.
      std::vector<char> ace(sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + sidLength +
                            condition.size());
      const ACE_HEADER header{entry.type, entry.flags, static_cast<WORD>(ace.size())};
      std::memcpy(ace.data(), &header, sizeof header);
      std::memcpy(ace.data() + sizeof header, &entry.rights, sizeof entry.rights);
      CopySid(sidLength, ace.data() + sizeof header + sizeof entry.rights, sid.get());
      std::memcpy(ace.data() + ace.size() - condition.size(), condition.data(), condition.size());
      // MAXDWORD appends at the end, which keeps the entries in the caller's order. AddAce takes a
      // finished entry as raw bytes, so one path serves all the types. It fails once the 1024
      // bytes are used up.
      EXPECT_TRUE(AddAce(list_, ACL_REVISION, MAXDWORD, ace.data(), static_cast<DWORD>(ace.size())))
          << GetLastError();
    }
  }
  ACL* get() const { return list_; }

private:
  alignas(ACL) std::array<char, 1024> storage_{};
  ACL* list_;
};

TEST(FileExposure, OnlyEntriesThatLetSomeoneElseReadOrChangeTheFileOpenIt) {
  constexpr ACCESS_MASK SeeOnly = READ_CONTROL | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
  // Every case starts from these three, so a stranger's entry is found only by reading on past
  // entries that do not count.
  const std::vector<Entry> trusted = {
      {Owner, FILE_ALL_ACCESS}, {System, FILE_ALL_ACCESS}, {Administrators, GENERIC_ALL}};
  struct Case {
    const char* what;
    std::vector<Entry> extra;
    const char* account; // nullptr: the file stays the owner's
    const wchar_t* sid;
  };
  // Appending counts as changing the file, and WRITE_DAC counts because its holder can grant
  // himself the other rights. An inherit-only entry does not apply to the object that carries it,
  // and a denial grants nothing.
  const Case cases[] = {
      {"owner, SYSTEM and Administrators alone", {}, nullptr, nullptr},
      {"the users may read", {{Users, FILE_GENERIC_READ}}, "BUILTIN\\Users", Users},
      {"everyone may read by a generic right", {{Everyone, GENERIC_READ}}, "Everyone", Everyone},
      {"another user may append", {{OtherUser, FILE_APPEND_DATA}}, "", OtherUser},
      {"another user may change who reads", {{OtherUser, WRITE_DAC}}, "", OtherUser},
      {"everyone may only see that it is there", {{Everyone, SeeOnly}}, nullptr, nullptr},
      {"an entry only for the folder's new files",
       {{Everyone, FILE_GENERIC_READ, ACCESS_ALLOWED_ACE_TYPE,
         OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE}},
       nullptr,
       nullptr},
      {"a denial", {{Everyone, FILE_GENERIC_READ, ACCESS_DENIED_ACE_TYPE}}, nullptr, nullptr},
      // Whether its condition holds is known only when the file is opened.
      {"everyone may read on a condition",
       {{Everyone, FILE_GENERIC_READ, ACCESS_ALLOWED_CALLBACK_ACE_TYPE}},
       "Everyone",
       Everyone},
      {"the second of two strangers is still found",
       {{Everyone, SeeOnly}, {Users, FILE_GENERIC_WRITE}},
       "BUILTIN\\Users",
       Users},
  };
  const Sid owner = SidOf(Owner);
  for (const Case& test : cases) {
    std::vector<Entry> entries = trusted;
    entries.insert(entries.end(), test.extra.begin(), test.extra.end());
    const AccessList list(entries);
    const FileExposure exposure = ExposureOf(list.get(), owner.get());
    EXPECT_EQ(exposure.open, test.account != nullptr) << test.what;
    if (test.account == nullptr) {
      continue;
    }
    // An account the system cannot name is named by its SID.
    const std::string sid = Utf8FromWideText(test.sid);
    EXPECT_EQ(exposure.account, *test.account == '\0' ? sid : test.account) << test.what;
    EXPECT_EQ(exposure.sid, sid) << test.what;
  }
}

// To Windows a missing list means full access for everyone, while a list without entries grants
// nothing. With no list there is no entry to take an account from.
TEST(FileExposure, NoListLetsEveryoneInAndAnEmptyOneNoOne) {
  const Sid owner = SidOf(Owner);
  const FileExposure none = ExposureOf(nullptr, owner.get());
  EXPECT_TRUE(none.open);
  EXPECT_EQ(none.account, "");
  // The temporary list lives until the end of the full expression, so its pointer stays good
  // throughout the call.
  EXPECT_FALSE(ExposureOf(AccessList({}).get(), owner.get()).open);
}

TEST(PrivateFile, AFileOthersMayReadIsRefusedWithTheCommandsThatMendIt) {
  const doubles::TemporaryDirectory directory;
  const std::string file = directory.Write("secrets", "x").string();
  test::ShareFileWithOthers(file, false);
  EXPECT_EQ(PrivateFileProblem(file), "");

  test::ShareFileWithOthers(file, true);
  // The owner's SID differs between machines, so the text is matched only up to "*S-1-5-" and
  // again from the second command on. The star tells icacls that a SID follows, not a name.
  const std::string problem = PrivateFileProblem(file);
  EXPECT_EQ(problem.rfind("is open to other users (Everyone may read or change it); make it the "
                          "service's own: icacls \"" +
                              file + "\" /inheritance:r /grant:r *S-1-5-",
                          0),
            0u)
      << problem;
  // The first command drops inherited entries and replaces the owner's grant, but another
  // account's explicit grant survives it. Everyone, S-1-1-0, therefore needs a removal of its own.
  EXPECT_NE(problem.find(", then icacls \"" + file + "\" /remove:g *S-1-1-0"), std::string::npos)
      << problem;

  // A file that is not there must be reported as unreadable, not taken for a private one.
  const std::string missing = (directory.Path() / "missing").string();
  EXPECT_EQ(PrivateFileProblem(missing).rfind("cannot be read: ", 0), 0u)
      << PrivateFileProblem(missing);
}

} // namespace
} // namespace kvr
