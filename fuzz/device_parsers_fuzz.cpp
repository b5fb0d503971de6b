// The device libraries' readers of outside text: the parameter table, the parameter store,
// another device's answer and another device's object directory. The first byte picks the
// reader. No crash, and what one reads back
// reads the same again.
#include "base/base64.h"
#include "devices/kvrapi/parameter_store.h"
#include "devices/kvrapi/parameter_table.h"
#include "soap/read_write_call.h"
#include "wire/object_directory.h"

#include <cstdlib>

namespace {

void CheckTable(const std::string& text) {
  kvr::ParameterTableResult table = kvr::ParseParameterTable(text);
  for (const kvr::ParameterDefinition& definition : table.parameters) {
    if (!kvr::FitsObject(definition.type, definition.size,
                         static_cast<uint32_t>(definition.defaultValue.size()))) {
      std::abort();
    }
  }
}

bool AnySize(kvr::ObjectAddress, size_t) {
  return true;
}

// Whatever a damaged file gives, a snapshot of it reads back as the same values, cleanly.
void CheckStore(const std::string& text) {
  kvr::StoreLoadResult store = kvr::ParseParameterStore(text, AnySize);
  std::string body;
  for (const auto& [address, bytes] : store.values) {
    kvr::AppendRecordEntry(body, address, bytes);
  }
  std::string record;
  kvr::AppendRecordHeader(record, kvr::RecordKind::Snapshot, 1, 7, body.size(),
                          static_cast<uint32_t>(store.values.size()),
                          kvr::RecordBodyChecksum(body));
  record += body;
  const std::string file = kvr::StoreFileImage(kvr::HalfSizeFor(record.size()), 7, record);
  kvr::StoreLoadResult again = kvr::ParseParameterStore(file, AnySize);
  if (again.values != store.values || !again.problems.empty() || again.rewrite) {
    std::abort();
  }
}

void CheckAnswer(const std::string& body) {
  kvr::ReadWriteAnswer answer = kvr::ParseReadWriteAnswer(body);
  if (answer.status == kvr::AnswerStatus::Data &&
      body.find(kvr::Base64Encode(answer.readData)) == std::string::npos) {
    std::abort();
  }
}

// A 16-byte header, then the pages' bytes.
void CheckDirectory(const std::string& bytes) {
  auto header = kvr::DecodeDirectoryHeader(bytes.substr(0, kvr::DirectoryHeaderSize));
  if (!header) {
    return;
  }
  kvr::DecodedDirectory directory =
      kvr::DecodeDirectoryPages(*header, std::string_view(bytes).substr(kvr::DirectoryHeaderSize));
  if (directory.error.empty() ? directory.entries.size() != header->entryCount
                              : !directory.entries.empty()) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
  case 0:
    CheckTable(text);
    break;
  case 1:
    CheckStore(text);
    break;
  case 2:
    CheckAnswer(text);
    break;
  default:
    CheckDirectory(text);
    break;
  }
  return 0;
}
