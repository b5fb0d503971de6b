// CRC-32C (Castagnoli), as iSCSI and ext4 use it: the store's check of every record.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvr {

// The processor's own instruction where it has one, else a table a byte at a time; the same
// value either way.
uint32_t Crc32c(std::string_view bytes);
// The table a byte at a time, whatever the processor.
uint32_t Crc32cByTable(std::string_view bytes);

} // namespace kvr
