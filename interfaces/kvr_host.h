/* What the web host offers the libraries loaded into its process: its error log, its count
 * of routed calls and the state of each route. A library looks the functions up by name in the
 * process; under a host without them it reports on its own. */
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

#ifdef __cplusplus
}
#endif
