// The local device-profile library, imported by the extension.
#pragma once

#include <stdint.h>

#if defined(KVR_API_BUILD)
#define KVR_API_EXPORT __attribute__((visibility("default")))
#else
#define KVR_API_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

KVR_API_EXPORT int32_t KVROpen(void);
KVR_API_EXPORT int32_t KVRClose(void);
// index: bits 16 to 31 of a subcommand's index offset, subIndex bits 0 to 7, flags bits 8 to 15.
KVR_API_EXPORT int32_t KVRSyncRead(uint16_t index, uint8_t subIndex, uint8_t flags, uint32_t length,
                                   void* buffer, uint32_t* count);
KVR_API_EXPORT int32_t KVRSyncWrite(uint16_t index, uint8_t subIndex, uint8_t flags,
                                    uint32_t length, const void* data);

#ifdef __cplusplus
}
#endif
