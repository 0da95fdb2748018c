#pragma once
// Checks and encodings for ids that outside input (the host, the back end) hands us and that
// end up in file names or URLs.
#include <string>
#include <string_view>

namespace Zorvet::Core::Api {

// 8-4-4-4-12 hexadecimal digits with dashes, nothing else (either case).
bool IsCanonicalGuid(std::string_view id);
// One URL path segment or query value: not empty, not "." or "..", no '/', '\\', '?', '#',
// no control characters, at most 256 bytes.
bool IsSafeUrlSegment(std::string_view s);
// Every byte outside the unreserved set (letters, digits, '-', '.', '_', '~') as %XX.
std::string PercentEncode(std::string_view s);

}  // namespace Zorvet::Core::Api
