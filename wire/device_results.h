// Result codes of the two device libraries, and what each one means. Both travel to clients:
// in the read buffer as per-subcommand results, in a fault when KVROpen fails, and in the web
// host's log; so the codes and their texts stand here, where the libraries, the client and
// the console all reach them.
#pragma once

#include "base/result_code.h"

#include <string>
#include <string_view>

namespace kvr {

// The local device-profile library as a whole: KVROpen fails with these, or a call comes
// outside an open. 0xECA601xx belongs to the extension's per-subcommand results.
constexpr ResultCode DeviceNotOpen = 0xECA60001;
constexpr ResultCode DeviceSettingsInvalid = 0xECA60002;
constexpr ResultCode DeviceTableInvalid = 0xECA60003;
constexpr ResultCode DeviceStoreInvalid = 0xECA60004;
constexpr ResultCode DeviceOutOfMemory = 0xECA60005;
constexpr ResultCode DeviceInternalError = 0xECA60006;

// One object: the result of a single KVRSyncRead or KVRSyncWrite.
constexpr ResultCode DeviceUnknownObject = 0xECA60201;
constexpr ResultCode DeviceReadOnly = 0xECA60202;
constexpr ResultCode DeviceWrongSize = 0xECA60203;
constexpr ResultCode DeviceInvalidArgument = 0xECA60204;
constexpr ResultCode DeviceStatusUnavailable = 0xECA60205;
constexpr ResultCode DeviceStoreWriteFailed = 0xECA60206;

// The remote-access library's calls themselves.
constexpr ResultCode HuxNotSupported = 0xECA80001;
constexpr ResultCode HuxUnknownPort = 0xECA80002;
constexpr ResultCode HuxInvalidArgument = 0xECA80003;
constexpr ResultCode HuxUnsupportedIndexGroup = 0xECA80004;
constexpr ResultCode HuxOutOfMemory = 0xECA80005;
constexpr ResultCode HuxInternalError = 0xECA80006;

// The way to the other device and its answer; each failure has its own code, so that a
// caller or a log can tell them apart.
constexpr ResultCode HuxNoRoute = 0xECA80101;
constexpr ResultCode HuxConnectFailed = 0xECA80102;
constexpr ResultCode HuxTimeout = 0xECA80103;
constexpr ResultCode HuxHttpError = 0xECA80104;
constexpr ResultCode HuxPeerFault = 0xECA80105;
constexpr ResultCode HuxBadAnswer = 0xECA80106;
constexpr ResultCode HuxTransportError = 0xECA80107;
// Refused at once, without a call, so that a dead or slow device cannot tie up the caller:
// too many calls to failing devices in flight, too many to this route, or the route's circuit
// breaker is open after repeated timeouts, connection failures or slow answers.
constexpr ResultCode HuxTooManyCalls = 0xECA80108;
constexpr ResultCode HuxRouteBusy = 0xECA80109;
constexpr ResultCode HuxRouteSuspended = 0xECA8010A;
// Never a call's result: the last error of a route whose answer came, but late.
constexpr ResultCode HuxSlowAnswer = 0xECA8010B;

struct ResultDescription {
  // A short name for labels and scripts ("timeout"), and a sentence for people.
  std::string_view name;
  std::string_view text;
};

// The meaning of a device library's code or of a per-subcommand result; nothing for other
// codes.
const ResultDescription* DescribeDeviceResult(ResultCode code);

// "0xECA80103", as the codes are written for people.
std::string HexCode(ResultCode code);

} // namespace kvr
