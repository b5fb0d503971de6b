// Extensions the host must refuse at start: one without TerminateExtension, one whose
// GetExtensionVersion says no. KVR_BROKEN_REFUSES picks which.
#include "interfaces/isapi.h"

#define KVR_TEST_EXPORT extern "C" __attribute__((visibility("default")))

KVR_TEST_EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* info) {
  info->dwExtensionVersion = 0x00040000;
#ifdef KVR_BROKEN_REFUSES
  return FALSE;
#else
  return TRUE;
#endif
}

KVR_TEST_EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK*) {
  return HSE_STATUS_ERROR;
}

#ifdef KVR_BROKEN_REFUSES
KVR_TEST_EXPORT BOOL TerminateExtension(DWORD) {
  return TRUE;
}
#endif
