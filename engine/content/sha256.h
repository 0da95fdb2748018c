#pragma once
// SHA-256 digests as lower-case hex, the form catalogs carry.
#include <string>
#include <string_view>

namespace zv::content {

std::string Sha256Hex(std::string_view data);
// Empty when the file cannot be read.
std::string Sha256File(const std::string& path);
// 64 lower-case hex digits.
bool IsSha256Hex(std::string_view s);

}  // namespace zv::content
