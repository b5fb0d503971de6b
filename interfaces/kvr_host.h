/* What the web host offers the libraries loaded into its process: its error log, its count
 * of routed calls and the state of each route, and a word before and after a wait, which a
 * library looks up by name in the process (under a host without them it reports on its own and
 * just waits); and to an extension, through its control block, the audit trail of writes. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Levels as syslog numbers them. */
enum { KVR_LOG_ERROR = 3, KVR_LOG_WARNING = 4, KVR_LOG_INFO = 6 };

/* source names the library ("KvrApi"); message is one line without its end. */
typedef void (*PFN_KvrHostLog)(int32_t level, const char* source, const char* message);
#define KVR_HOST_LOG_NAME "KvrHostLog"

/* route names the device (its network identifier); outcome is "ok" or a failure's name. */
typedef void (*PFN_KvrHostCountRoutedCall)(const char* route, const char* outcome);
#define KVR_HOST_COUNT_ROUTED_CALL_NAME "KvrHostCountRoutedCall"

/* The route's state after a call or a refused one: "ok", "failing" or "suspended". */
typedef void (*PFN_KvrHostSetRouteState)(const char* route, const char* state);
#define KVR_HOST_SET_ROUTE_STATE_NAME "KvrHostSetRouteState"

/* The calling thread is about to wait (for a flush to the disk, for instance),
 * and then its wait is over: called in pairs, on the thread that waits. A host that runs calls
 * on the threads that serve its connections has another thread serve them meanwhile. */
typedef void (*PFN_KvrHostBeginWait)(void);
#define KVR_HOST_BEGIN_WAIT_NAME "KvrHostBeginWait"
typedef void (*PFN_KvrHostEndWait)(void);
#define KVR_HOST_END_WAIT_NAME "KvrHostEndWait"

/* The host's own ServerSupportFunction request: the extension hands over the writes of one
 * command once their outcome is known, and the host keeps them in its audit trail with the time,
 * the user and the client's address, which it adds itself. buffer points to a KVR_AUDIT_WRITES,
 * which the host copies before it returns; TRUE when the host keeps a trail, so a record of no
 * writes only asks whether it does. Other web servers refuse the request: then there is no
 * trail. */
#define HSE_REQ_KVR_AUDIT_WRITES 0x4B560001u

/* A value as the device holds it: absent (not known), bytes of no known type, or bytes of the
 * type the device's directory gives them (type: its code there, 0 u8 to 11 bytes). The host
 * shows it as the client does. */
enum { KVR_VALUE_ABSENT = 0, KVR_VALUE_UNTYPED = 1, KVR_VALUE_TYPED = 2 };

/* How a write ended: written (committed on this device), refused (the user may not write),
 * failed, routed (another device answered success). */
enum { KVR_WRITE_WRITTEN = 1, KVR_WRITE_REFUSED = 2, KVR_WRITE_FAILED = 3, KVR_WRITE_ROUTED = 4 };

typedef struct {
  uint32_t kind;
  uint32_t type;
  uint32_t length;
  const char* bytes;
} KVR_AUDIT_VALUE;

typedef struct {
  uint32_t indexOffset; /* the object: index in bits 16 to 31, subIndex 0 to 7, flags 8 to 15 */
  uint32_t result;      /* the subcommand's result word */
  uint32_t outcome;
  uint32_t nameLength; /* 0: the device names no such object, or it is another device's */
  const char* name;
  KVR_AUDIT_VALUE before;
  KVR_AUDIT_VALUE after;
} KVR_AUDIT_WRITE;

typedef struct {
  uint32_t cbSize;  /* sizeof(KVR_AUDIT_WRITES) */
  uint8_t netId[6]; /* the device written to; six zero bytes: this one */
  uint32_t count;
  const KVR_AUDIT_WRITE* writes;
} KVR_AUDIT_WRITES;

#ifdef __cplusplus
}
#endif
