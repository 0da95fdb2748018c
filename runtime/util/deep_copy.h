#pragma once
// An independent deep copy of a record through its JSON form, so it also copies what the record
// shares by pointer.
#include "engine/serial/reflect.h"

namespace Activities::Core::Utils {

template <class T>
T DeepCopy(const T& other) {
  T copy{};
  zv::ReadRecord(zv::WriteRecord(other), copy);
  return copy;
}

}  // namespace Activities::Core::Utils
