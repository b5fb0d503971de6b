// Result codes of the remote-access library. Each way a forwarded request can fail has its
// own code, so a caller or a log can tell them apart.
#pragma once

#include "base/result_code.h"

namespace kvr {

// The calls themselves.
constexpr ResultCode HuxNotSupported = 0xECA80001;
constexpr ResultCode HuxUnknownPort = 0xECA80002;
constexpr ResultCode HuxInvalidArgument = 0xECA80003;
constexpr ResultCode HuxUnsupportedIndexGroup = 0xECA80004;
constexpr ResultCode HuxOutOfMemory = 0xECA80005;
constexpr ResultCode HuxInternalError = 0xECA80006;

// The way to the other device and its answer.
constexpr ResultCode HuxNoRoute = 0xECA80101;
constexpr ResultCode HuxConnectFailed = 0xECA80102;
constexpr ResultCode HuxTimeout = 0xECA80103;
constexpr ResultCode HuxHttpError = 0xECA80104;
constexpr ResultCode HuxPeerFault = 0xECA80105;
constexpr ResultCode HuxBadAnswer = 0xECA80106;
constexpr ResultCode HuxTransportError = 0xECA80107;

} // namespace kvr
