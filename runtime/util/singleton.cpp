/*
 * Turns C++ type identities into the dotted names used for logging and object naming.
 */
#include "runtime/util/singleton.h"

#include <cxxabi.h>

#include <cstdlib>

namespace Activities::Core {

std::string FullTypeNameOf(const std::type_info& t) {
  int status = 0;
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : t.name();
  // The demangler allocates d with malloc; it is null on failure, which free accepts.
  std::free(d);
  // Dotted like the rest of the system's type names ("Activities.Core.ActivityRuntime").
  std::string dotted;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "::") == 0) {
      dotted += '.';
      // Skips the second colon, so "A::B" gives "A.B".
      ++i;
    } else {
      dotted += out[i];
    }
  }
  return dotted;
}

std::string FullTypeName(const zv::Component& c) { return FullTypeNameOf(typeid(c)); }

}  // namespace Activities::Core
