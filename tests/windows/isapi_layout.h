// The parts of the ISAPI declarations whose layout an extension and its server must agree on.
// Each translation unit expands the lists with one header's declarations, so the two sets are
// compared without the headers ever meeting (their type names collide).
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

// Each list takes a macro X and applies it to every entry, so one list serves whatever is to be
// recorded about it. These types are measured by size alone. DWORD, BOOL and HCONN come first
// because a difference there would also shift the structs built from them.
#define KVR_ISAPI_TYPES(X)                                                                         \
  X(DWORD)                                                                                         \
  X(BOOL)                                                                                          \
  X(HCONN)                                                                                         \
  X(HSE_VERSION_INFO)                                                                              \
  X(EXTENSION_CONTROL_BLOCK)                                                                       \
  X(HSE_SEND_HEADER_EX_INFO)

// Every member named here must exist under this name in both headers, or the translation unit that
// expands the list does not compile. A field added to the comparison needs just one line here,
// which yields both its offset and its size.
#define KVR_ISAPI_MEMBERS(X)                                                                       \
  X(HSE_VERSION_INFO, dwExtensionVersion)                                                          \
  X(HSE_VERSION_INFO, lpszExtensionDesc)                                                           \
  X(EXTENSION_CONTROL_BLOCK, cbSize)                                                               \
  X(EXTENSION_CONTROL_BLOCK, dwVersion)                                                            \
  X(EXTENSION_CONTROL_BLOCK, ConnID)                                                               \
  X(EXTENSION_CONTROL_BLOCK, dwHttpStatusCode)                                                     \
  X(EXTENSION_CONTROL_BLOCK, lpszLogData)                                                          \
  X(EXTENSION_CONTROL_BLOCK, lpszMethod)                                                           \
  X(EXTENSION_CONTROL_BLOCK, lpszQueryString)                                                      \
  X(EXTENSION_CONTROL_BLOCK, lpszPathInfo)                                                         \
  X(EXTENSION_CONTROL_BLOCK, lpszPathTranslated)                                                   \
  X(EXTENSION_CONTROL_BLOCK, cbTotalBytes)                                                         \
  X(EXTENSION_CONTROL_BLOCK, cbAvailable)                                                          \
  X(EXTENSION_CONTROL_BLOCK, lpbData)                                                              \
  X(EXTENSION_CONTROL_BLOCK, lpszContentType)                                                      \
  X(EXTENSION_CONTROL_BLOCK, GetServerVariable)                                                    \
  X(EXTENSION_CONTROL_BLOCK, WriteClient)                                                          \
  X(EXTENSION_CONTROL_BLOCK, ReadClient)                                                           \
  X(EXTENSION_CONTROL_BLOCK, ServerSupportFunction)                                                \
  X(HSE_SEND_HEADER_EX_INFO, pszStatus)                                                            \
  X(HSE_SEND_HEADER_EX_INFO, pszHeader)                                                            \
  X(HSE_SEND_HEADER_EX_INFO, cchStatus)                                                            \
  X(HSE_SEND_HEADER_EX_INFO, cchHeader)                                                            \
  X(HSE_SEND_HEADER_EX_INFO, fKeepConn)

// Values that both sides compile in as plain numbers. A difference would not move any field, so
// the size and offset checks could not show it.
#define KVR_ISAPI_CONSTANTS(X)                                                                     \
  X(HSE_MAX_EXT_DLL_NAME_LEN)                                                                      \
  X(HSE_LOG_BUFFER_LEN)                                                                            \
  X(HSE_STATUS_SUCCESS)                                                                            \
  X(HSE_STATUS_SUCCESS_AND_KEEP_CONN)                                                              \
  X(HSE_STATUS_PENDING)                                                                            \
  X(HSE_STATUS_ERROR)                                                                              \
  X(HSE_REQ_SEND_RESPONSE_HEADER_EX)                                                               \
  X(HSE_TERM_ADVISORY_UNLOAD)                                                                      \
  X(HSE_TERM_MUST_UNLOAD)                                                                          \
  X(HSE_IO_SYNC)

namespace kvr::test {

// A size, an offset or a value, by the name of what it measures.
struct LayoutFact {
  // The expression that was measured, as text, such as "sizeof(DWORD)".
  std::string name;
  // Sizes, offsets and constants share this one type, so a single vector can hold them all.
  size_t value;
  // Compares name and value, so two lists that got out of step differ by name even where the
  // numbers happen to agree.
  bool operator==(const LayoutFact&) const = default;
};

// Lets a failed comparison read like "sizeof(DWORD) = 4" on both sides instead of a dump of bytes.
inline void PrintTo(const LayoutFact& fact, std::ostream* out) {
  *out << fact.name << " = " << fact.value;
}

// The comma belongs to the entry: the expansions stand side by side in a braced list with nothing
// between them, and C++ accepts the comma left after the last one.
#define KVR_TYPE_FACT(type) LayoutFact{"sizeof(" #type ")", sizeof(type)},
// Two facts per member, since an offset alone can hide a change of width: a narrower field
// followed by padding leaves the next one where it was. sizeof on type::member needs no object.
#define KVR_MEMBER_FACTS(type, member)                                                             \
  LayoutFact{"offsetof(" #type ", " #member ")", offsetof(type, member)},                          \
      LayoutFact{"sizeof(" #type "::" #member ")", sizeof(type::member)},
// The # operator takes the argument unexpanded, so the text stays the constant's name even where a
// header defines it as a macro, while the second use yields its value.
#define KVR_CONSTANT_FACT(constant) LayoutFact{#constant, static_cast<size_t>(constant)},
// This has to be a macro, because the names are looked up where it is expanded and so mean
// whichever header that translation unit included. The result is an expression that can be
// returned directly. LayoutFact is unqualified and must be visible there. Both expansions give the
// same order: 6 types, 24 members with two facts each and 10 constants, 64 entries in all, so the
// test can compare them index by index.
#define KVR_ISAPI_LAYOUT_FACTS                                                                     \
  std::vector<LayoutFact> {                                                                        \
    KVR_ISAPI_TYPES(KVR_TYPE_FACT)                                                                 \
    KVR_ISAPI_MEMBERS(KVR_MEMBER_FACTS) KVR_ISAPI_CONSTANTS(KVR_CONSTANT_FACT)                     \
  }

// interfaces/isapi.h as the extension is built with it.
std::vector<LayoutFact> ProjectIsapiLayout();
// The system's <httpext.h>, as a Windows web server is built with it.
std::vector<LayoutFact> SystemIsapiLayout();

} // namespace kvr::test
