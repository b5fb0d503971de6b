// The web server extension interface, declared from its published documentation with
// the Linux types the project has fixed for it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The width is fixed because unsigned long has 64 bits on 64-bit Linux, which would change the
// layout of the structures below.
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef void* HCONN;
typedef char* LPSTR;
typedef uint8_t* LPBYTE;
typedef void* LPVOID;
typedef uint32_t* LPDWORD;

#define WINAPI

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define HSE_MAX_EXT_DLL_NAME_LEN 256
#define HSE_LOG_BUFFER_LEN 80

#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2
#define HSE_STATUS_PENDING 3
#define HSE_STATUS_ERROR 4

#define HSE_REQ_SEND_RESPONSE_HEADER_EX 1016

#define HSE_TERM_ADVISORY_UNLOAD 1
#define HSE_TERM_MUST_UNLOAD 2

#define HSE_IO_SYNC 1

typedef struct _HSE_VERSION_INFO {
  DWORD dwExtensionVersion;
  char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
} HSE_VERSION_INFO, *LPHSE_VERSION_INFO;

// Host and extension share this block by address, so both need the same field order and types.
// With 8-byte pointers ConnID lies at offset 8, lpszLogData at 20 to 99 and lpszMethod at 104,
// after four bytes of padding.
typedef struct _EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;
  DWORD dwVersion;
  HCONN ConnID;
  DWORD dwHttpStatusCode;
  char lpszLogData[HSE_LOG_BUFFER_LEN];
  LPSTR lpszMethod;
  LPSTR lpszQueryString;
  LPSTR lpszPathInfo;
  LPSTR lpszPathTranslated;
  DWORD cbTotalBytes;
  // Bytes already at lpbData; when fewer than cbTotalBytes, the rest comes through ReadClient.
  DWORD cbAvailable;
  LPBYTE lpbData;
  LPSTR lpszContentType;
  BOOL(WINAPI* GetServerVariable)
  (HCONN hConn, LPSTR lpszVariableName, LPVOID lpvBuffer, LPDWORD lpdwSize);
  BOOL(WINAPI* WriteClient)(HCONN ConnID, LPVOID Buffer, LPDWORD lpdwBytes, DWORD dwReserved);
  BOOL(WINAPI* ReadClient)(HCONN ConnID, LPVOID lpvBuffer, LPDWORD lpdwSize);
  // dwHSERequest decides what lpvBuffer points to, such as an HSE_SEND_HEADER_EX_INFO for
  // HSE_REQ_SEND_RESPONSE_HEADER_EX.
  BOOL(WINAPI* ServerSupportFunction)
  (HCONN hConn, DWORD dwHSERequest, LPVOID lpvBuffer, LPDWORD lpdwSize, LPDWORD lpdwDataType);
} EXTENSION_CONTROL_BLOCK, *LPEXTENSION_CONTROL_BLOCK;

typedef struct _HSE_SEND_HEADER_EX_INFO {
  const char* pszStatus;
  const char* pszHeader;
  DWORD cchStatus;
  DWORD cchHeader;
  BOOL fKeepConn;
} HSE_SEND_HEADER_EX_INFO, *LPHSE_SEND_HEADER_EX_INFO;

typedef BOOL(WINAPI* PFN_GETEXTENSIONVERSION)(HSE_VERSION_INFO* pVer);
// Returns an HSE_STATUS_ value, not a BOOL: TRUE equals HSE_STATUS_SUCCESS, but FALSE matches none
// of them.
typedef DWORD(WINAPI* PFN_HTTPEXTENSIONPROC)(EXTENSION_CONTROL_BLOCK* pECB);
typedef BOOL(WINAPI* PFN_TERMINATEEXTENSION)(DWORD dwFlags);

#ifdef __cplusplus
}
#endif
