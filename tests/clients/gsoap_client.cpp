// A read of the device's name, a write, a read-back, refused subcommands, a fault and a read of
// the local device by the empty netId through a gSOAP proxy that wsdl2h and soapcpp2 generated
// from the service's WSDL, with default settings. Usage: kvr_gsoap_client ENDPOINT_URL NAME
#include "KVRWebServiceBinding.nsmap"
#include "soapKVRWebServiceBindingProxy.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t SumRead = 0xF080;
constexpr uint32_t SumWrite = 0xF081;
constexpr uint32_t DeviceName = 0x10000001;       // 1000:01, text
constexpr uint32_t SoftwareVersion = 0x10000002;  // 1000:02, text
constexpr uint32_t CalibrationCurve = 0x20030002; // 2003:02, 16 bytes
constexpr uint32_t HardwareRevision = 0x20040001; // 2004:01, read-only
constexpr uint32_t UnknownObject = 0x20990001;
constexpr uint32_t ReadOnly = 0xECA60202;
constexpr uint32_t Unknown = 0xECA60201;
// The length is given because the first byte is zero and would otherwise end the literal. With the
// ten bytes after it the value has the 16 that its record announces, and it includes markup
// characters and line ends that must come back unchanged.
const std::string Curve =
    std::string("\x00\xff<&\r\n", 6) + "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a";

using Records = std::vector<std::pair<uint32_t, uint32_t>>;

// Lowest byte first, whatever the byte order of the host: 0xF080 is appended as 80 F0 00 00.
void AppendLe32(std::string& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    bytes += static_cast<char>((value >> shift) & 0xFF);
  }
}

// The inverse of AppendLe32, starting from the highest byte. Access through at() makes an answer
// that is too short throw std::out_of_range instead of being read past its end.
uint32_t Le32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  }
  return value;
}

// data stays empty when the call fails or brings no bytes, so callers look at status first.
struct Answer {
  int status = SOAP_OK;
  std::string data;
};

// Sends one sum command. The payload is a 12-byte record of group, offset and length for each
// entry, followed by the data to write; indexOffset carries the number of records, not an offset.
Answer Call(KVRWebServiceBindingProxy& proxy, uint32_t group, const Records& records,
            const std::string& data, int readLength, const char* netId = "0.0.0.0.0.0") {
  std::string payload;
  for (const auto& [offset, length] : records) {
    AppendLe32(payload, group);
    AppendLe32(payload, offset);
    AppendLe32(payload, length);
  }
  payload += data;
  _ns1__ReadWrite call;
  call.netId = netId;
  call.nPort = 851;
  call.indexGroup = group;
  call.indexOffset = static_cast<int>(records.size());
  call.cbRdLen = readLength;
  // The request only points into payload, which therefore has to stay alive and unchanged until
  // the proxy call returns.
  call.pwrData.__ptr = reinterpret_cast<unsigned char*>(payload.data());
  call.pwrData.__size = static_cast<int>(payload.size());
  _ns1__ReadWriteResponse response;
  Answer answer;
  answer.status = proxy.ReadWrite(&call, response);
  if (answer.status == SOAP_OK && response.ppRdData.__ptr != nullptr) {
    // Copied by length, since the data may contain zero bytes.
    answer.data.assign(reinterpret_cast<const char*>(response.ppRdData.__ptr),
                       static_cast<size_t>(response.ppRdData.__size));
  }
  return answer;
}

// Both lists follow the order of the records; a refused record has its code in results and an
// empty string in values.
struct ReadOutcome {
  std::vector<uint32_t> results;
  std::vector<std::string> values;
};

// The answer starts with 8 bytes per record, a result code and a length, and the values follow
// without gaps. For two records the first value starts at 16; if it is 16 bytes long, the second
// starts at 32.
bool SumReadAs(KVRWebServiceBindingProxy& proxy, const Records& records, const ReadOutcome& wanted,
               const char* what, const char* netId = "0.0.0.0.0.0") {
  // Room for the 8-byte heads and 256 bytes of values, so one record asks for 264.
  const Answer answer =
      Call(proxy, SumRead, records, "", static_cast<int>(8 * records.size() + 256), netId);
  if (answer.status != SOAP_OK) {
    std::fprintf(stderr, "%s: status %d\n", what, answer.status);
    return false;
  }
  ReadOutcome got;
  size_t at = 8 * records.size();
  for (size_t i = 0; i < records.size(); ++i) {
    got.results.push_back(Le32At(answer.data, 8 * i));
    const uint32_t count = Le32At(answer.data, 8 * i + 4);
    got.values.push_back(answer.data.substr(at, count));
    // Advances by the length the answer gives, not by the one requested, since a text may be
    // shorter than the room asked for.
    at += count;
  }
  if (got.results != wanted.results || got.values != wanted.values) {
    std::fprintf(stderr, "%s: unexpected answer of %zu bytes\n", what, answer.data.size());
    return false;
  }
  return true;
}

bool WriteAsExpected(KVRWebServiceBindingProxy& proxy) {
  // The data of both records, 16 and 2 bytes, stands in record order behind them. A write answers
  // with 4 bytes per record and no lengths, hence 8 in all, and the refused second record must not
  // undo the success of the first.
  const Answer answer = Call(proxy, SumWrite, {{CalibrationCurve, 16}, {HardwareRevision, 2}},
                             Curve + std::string("\x07\x00", 2), 8);
  if (answer.status != SOAP_OK || answer.data.size() != 8 || Le32At(answer.data, 0) != 0 ||
      Le32At(answer.data, 4) != ReadOnly) {
    std::fprintf(stderr, "write: status %d, %zu bytes\n", answer.status, answer.data.size());
    return false;
  }
  return true;
}

bool FaultAsExpected(KVRWebServiceBindingProxy& proxy) {
  // The parentheses matter: they make 301 copies of one record.
  const Records tooMany(301, {SoftwareVersion, 64});
  const Answer answer = Call(proxy, SumRead, tooMany, "", 4096);
  // Both pointers may be null when no fault came back, so they are tested before the comparison.
  // The expected code is 0xA03D0105 read as a signed 32-bit number.
  const char* code = proxy.soap->fault != nullptr ? proxy.soap->fault->faultcode : nullptr;
  const char* message = proxy.soap_fault_string();
  // The fault code is a bare number; gSOAP reads it as a name in no namespace and writes that
  // as "":NAME.
  if (answer.status != SOAP_FAULT || code == nullptr || message == nullptr ||
      std::strcmp(code, "\"\":-1606614779") != 0 ||
      std::strcmp(message, "Maximum amount of subcommands reached") != 0) {
    std::fprintf(stderr, "fault: status %d, code %s, message %s\n", answer.status,
                 code ? code : "(none)", message ? message : "(none)");
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ENDPOINT_URL DEVICE_NAME\n", argv[0]);
    return 2;
  }
  KVRWebServiceBindingProxy proxy(argv[1]);
  // The checks run in this order and stop at the first that fails. The write has to come before
  // the read-back, which expects the curve it stored.
  const bool passed =
      SumReadAs(proxy, {{DeviceName, 64}}, {{0}, {argv[2]}}, "device name") &&
      WriteAsExpected(proxy) &&
      SumReadAs(proxy, {{CalibrationCurve, 16}, {UnknownObject, 4}}, {{0, Unknown}, {Curve, ""}},
                "read-back") &&
      SumReadAs(proxy, {{SoftwareVersion, 64}}, {{0}, {"1.1.0.5"}}, "empty netId", "") &&
      FaultAsExpected(proxy);
  if (!passed) {
    return 1;
  }
  std::puts("gsoap: device name, write, read-back, empty netId and fault as expected");
  return 0;
}
