// The objects whose values the device computes instead of storing: its identity, its live
// status and the directory that describes them and the declared parameters.
#pragma once

#include "devices/kvrapi/builtin_objects.h"
#include "devices/kvrapi/object_address.h"
#include "devices/kvrapi/parameter_table.h"

#include <map>
#include <string>
#include <vector>

namespace kvr {

struct FixedObjects {
  std::map<ObjectAddress, ObjectValue> objects;
  // Empty unless the parameters cannot stand beside the built-in objects in one directory.
  std::string error;
};

FixedObjects BuildFixedObjects(const std::vector<ParameterDefinition>& parameters);

} // namespace kvr
