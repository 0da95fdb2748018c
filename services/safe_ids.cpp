/*
 * Checks the form of ids and percent-encodes text byte by byte; the functions keep no state and do
 * not depend on each other.
 */
#include "services/safe_ids.h"

#include <cctype>

namespace Zorvet::Core::Api {

bool IsCanonicalGuid(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    // The dashes follow 8, 12, 16 and 20 digits, which puts them at these indexes; 32 digits and 4
    // dashes make 36.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

bool IsSafeUrlSegment(std::string_view s) {
  if (s.empty() || s.size() > 256 || s == "." || s == "..") return false;
  // Refuses ".." anywhere, so "a..b" fails too.
  if (s.find("..") != std::string_view::npos) return false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == '?' || c == '#' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      // High four bits first: a space, 0x20, becomes "%20". The unsigned value keeps the index
      // within 0 to 15.
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace Zorvet::Core::Api
