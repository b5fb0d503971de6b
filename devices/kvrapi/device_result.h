// Result codes of the local device-profile library. 0xECA60102 and 0xECA60104 belong to the
// extension's sum read, so the library's own codes keep clear of 0xECA601xx.
#pragma once

#include "base/result_code.h"

namespace kvr {

// The library as a whole: KVROpen fails with these, or a call comes outside an open.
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

} // namespace kvr
