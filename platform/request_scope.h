// One request's use of the system services on the calling thread, from its start to its end.
// A change made after a request started need not reach it, so within the scope the services
// may let one look at the file system, taken after the start, speak for the whole request.
#pragma once

#include <cstdint>

namespace kvr {

class RequestScope {
public:
  // Scopes nest; the outermost one is the request.
  RequestScope();
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  // For the services: the value the owner kept in this thread's request, when there is one.
  static bool Recall(const void* owner, uint64_t& value);
  // Keeps the value for the rest of the request; only the first owner of a request keeps one.
  static void Keep(const void* owner, uint64_t value);
};

} // namespace kvr
