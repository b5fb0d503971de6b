// The remote-access library, loaded at run time by name. Only three of its nineteen
// functions are called; their signatures are declared here.
#pragma once

#include <stdint.h>

#if defined(HUX_API_BUILD)
#define HUX_API_EXPORT __attribute__((visibility("default")))
#else
#define HUX_API_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// 8 bytes on the wire: the 6-byte network identifier, then the port, little-endian.
typedef struct __attribute__((packed)) {
  uint8_t netId[6];
  uint16_t port;
} TargetAddress;

typedef int32_t (*PFN_HuxPortOpenEx)(void);
typedef int32_t (*PFN_HuxPortCloseEx)(int32_t port);
typedef int32_t (*PFN_HuxSyncReadWriteReqEx2)(int32_t port, const TargetAddress* target,
                                              uint32_t indexGroup, uint32_t indexOffset,
                                              uint32_t readLength, void* readData,
                                              uint32_t writeLength, const void* writeData,
                                              uint32_t* bytesRead);

/* Not one of the published nineteen: the list of this gateway's routes with their state, in the
 * layout of wire/route_list.h, for the local device library to offer as object 1003:01. Writes
 * at most length bytes (routes that do not fit are left out) and their count; returns 0. */
typedef int32_t (*PFN_HuxReadRouteList)(void* buffer, uint32_t length, uint32_t* count);
#define HUX_READ_ROUTE_LIST_NAME u"HuxReadRouteList"

HUX_API_EXPORT int32_t HuxPortOpenEx(void);
HUX_API_EXPORT int32_t HuxPortCloseEx(int32_t port);
HUX_API_EXPORT int32_t HuxSyncReadWriteReqEx2(int32_t port, const TargetAddress* target,
                                              uint32_t indexGroup, uint32_t indexOffset,
                                              uint32_t readLength, void* readData,
                                              uint32_t writeLength, const void* writeData,
                                              uint32_t* bytesRead);
HUX_API_EXPORT int32_t HuxReadRouteList(void* buffer, uint32_t length, uint32_t* count);

#ifdef __cplusplus
}
#endif
