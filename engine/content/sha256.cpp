/*
 * Computes SHA-256 through OpenSSL, over memory in one call or over a file in chunks, and turns
 * the digest into lower-case hex. Both ways report failure as an empty string, so callers must
 * check for that before using the result.
 */
#include "engine/content/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace zv::content {

namespace {

std::string Hex(const unsigned char* d, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (unsigned i = 0; i < n; ++i) {
    // High half first: byte 0x3f becomes "3f".
    out[2 * i] = digits[d[i] >> 4];
    out[2 * i + 1] = digits[d[i] & 15];
  }
  return out;
}

// Frees the context on every early return.
struct Ctx {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (!EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr)) return {};
  return Hex(md, n);
}

std::string Sha256File(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return {};
  Ctx ctx;
  if (!ctx.c || !EVP_DigestInit_ex(ctx.c, EVP_sha256(), nullptr)) return {};
  std::vector<unsigned char> buf(1 << 20);
  size_t got;
  while ((got = std::fread(buf.data(), 1, buf.size(), f.get())) > 0)
    if (!EVP_DigestUpdate(ctx.c, buf.data(), got)) return {};
  // fread returns 0 at the end and on an error alike; without this check a partly read file would
  // yield a plausible digest.
  if (std::ferror(f.get())) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (!EVP_DigestFinal_ex(ctx.c, md, &n)) return {};
  return Hex(md, n);
}

bool IsSha256Hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace zv::content
