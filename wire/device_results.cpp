/*
 * Looks up the name and sentence for a result code in a constant table and formats codes as
 * hexadecimal text. The lookup is a linear search over rows from both device libraries and the
 * per-subcommand results, and it hands out pointers into the table instead of copies. Formatting
 * does not depend on the table, so a code without a row can still be shown as a number.
 */
#include "wire/device_results.h"

#include "wire/sum_command_constants.h"

#include <cstdio>

namespace kvr {
namespace {

// Holds the description as a complete object, so that DescribeDeviceResult can return its address.
struct Entry {
  ResultCode code;
  ResultDescription description;
};

// A code is found only if it has a row here, so a new code needs one too. The first matching row
// wins, which makes the codes the unique key. The names are not unique: out_of_memory,
// internal_error and invalid_argument each stand for one code of either library, so a name alone
// does not tell which library failed.
constexpr Entry Entries[] = {
    {SubcommandLengthZero, {"length_zero", "the subcommand asks for 0 bytes"}},
    {SubcommandTooLong, {"too_long", "the subcommand asks for more than 1 MiB"}},
    {DeviceNotOpen, {"not_open", "a read, write or close outside an open"}},
    {DeviceSettingsInvalid,
     {"settings_invalid", "a path setting of the device in the registry is not text or empty"}},
    {DeviceTableInvalid,
     {"table_invalid", "the device's parameter table is missing or has a bad line"}},
    {DeviceStoreInvalid,
     {"store_invalid", "the device's parameter store cannot be read or parsed"}},
    {DeviceOutOfMemory, {"out_of_memory", "the device library ran out of memory"}},
    {DeviceInternalError, {"internal_error", "internal error of the device library"}},
    {DeviceUnknownObject, {"unknown_object", "no such object"}},
    {DeviceReadOnly, {"read_only", "the object is read-only"}},
    {DeviceWrongSize,
     {"wrong_size", "wrong size: the value does not fit the object, or the read is too short"}},
    {DeviceInvalidArgument, {"invalid_argument", "a null buffer or count"}},
    {DeviceStatusUnavailable,
     {"status_unavailable", "the system did not report this status value"}},
    {DeviceStoreWriteFailed,
     {"store_write_failed", "the value could not be saved durably; nothing changed"}},
    {HuxNotSupported, {"not_supported", "function not supported by the remote-access library"}},
    {HuxUnknownPort, {"unknown_port", "unknown port of the remote-access library"}},
    {HuxInvalidArgument, {"invalid_argument", "null target, or null buffer with a length"}},
    {HuxUnsupportedIndexGroup,
     {"unsupported_index_group", "index group other than a remote sum read or sum write"}},
    {HuxOutOfMemory, {"out_of_memory", "the remote-access library ran out of memory"}},
    {HuxInternalError, {"internal_error", "internal error of the remote-access library"}},
    {HuxNoRoute, {"no_route", "no route names the device's network identifier"}},
    {HuxConnectFailed, {"connect_failed", "the device could not be reached"}},
    {HuxTimeout, {"timeout", "the device did not answer in time"}},
    {HuxHttpError, {"http_error", "the device's web service answered with an HTTP error"}},
    {HuxPeerFault, {"peer_fault", "the device answered with a SOAP fault"}},
    {HuxBadAnswer, {"bad_answer", "the device's answer is unusable (no or bad ppRdData)"}},
    {HuxTransportError, {"transport_error", "the call to the device failed on the way"}},
    {HuxTooManyCalls,
     {"too_many_calls", "too many calls to failing devices in flight; refused without a call"}},
    {HuxRouteBusy,
     {"route_busy", "too many calls to this device in flight; refused without a call"}},
    {HuxRouteSuspended,
     {"route_suspended",
      "the device failed repeatedly; calls to it fail at once until a probe call gets through"}},
    {HuxSlowAnswer,
     {"slow_answer", "the device answered slower than the route's HuxSlowCallMs; counts toward "
                     "suspending the route"}},
};

} // namespace

// The returned pointer stays valid for the life of the program, because the table is a constant
// with static storage. Callers must test for null before reading it, as any code without a row
// ends there.
const ResultDescription* DescribeDeviceResult(ResultCode code) {
  for (const Entry& entry : Entries) {
    if (entry.code == code) {
      return &entry.description;
    }
  }
  return nullptr;
}

} // namespace kvr

namespace kvr {

std::string HexCode(ResultCode code) {
  // "0x", eight digits and the terminator take 11 of the 12 bytes. Short values are padded with
  // zeros, so 5 becomes 0x00000005.
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

} // namespace kvr
