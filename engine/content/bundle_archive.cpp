/*
 * Unpacks, lists and writes zip bundles through libzip. Extraction opens the archive read-only,
 * requires a destination that does not exist yet, and vets each entry's name, type and declared
 * size before writing it; any failure removes the destination again. Writing queues all the inputs
 * under fixed times and permissions, and the archive is produced when it is closed. Failures
 * return false with a reason in an optional string.
 */
#include "engine/content/bundle_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "engine/content/catalog.h"

namespace zv::content {

namespace fs = std::filesystem;

namespace {

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// 1980-01-01, the earliest time a zip entry can carry.
constexpr time_t kFixedTime = 315532800;

// Owns a read-only archive. zip_discard closes it without writing, and the null test covers an
// open that failed.
struct Archive {
  zip_t* z = nullptr;
  ~Archive() {
    if (z) zip_discard(z);
  }
};

bool Open(const std::string& zipPath, Archive& a, std::string* error) {
  int code = 0;
  a.z = zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!a.z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    // The text belongs to ze, so it is copied before zip_error_fini releases it.
    std::string msg = std::string("not a readable bundle archive: ") + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return Fail(error, msg);
  }
  return true;
}

// Stops at the first bad entry and leaves earlier files on disk; ExtractBundle does the cleanup.
bool Extract(zip_t* z, const std::string& dest, std::string* error, const ArchiveLimits& limits) {
  zip_int64_t n = zip_get_num_entries(z, 0);
  // The negative test comes first, because casting -1 to unsigned would print and compare as
  // something else.
  if (n < 0 || static_cast<uint64_t>(n) > limits.maxEntries)
    return Fail(error, "bundle has too many entries (" + std::to_string(n) + ")");
  uint64_t total = 0;
  std::vector<char> buf(1 << 18);
  for (zip_int64_t i = 0; i < n; ++i) {
    // The raw flag returns the stored bytes without character conversion, so the name checked is
    // the one used for the path.
    const char* rawName = zip_get_name(z, i, ZIP_FL_ENC_RAW);
    if (!rawName) return Fail(error, "bundle entry " + std::to_string(i) + " has no name");
    std::string name = rawName;
    // Zip marks a folder with a trailing slash. It is removed before the path check, so "a/b/" is
    // tested as "a/b".
    bool isDir = !name.empty() && name.back() == '/';
    std::string rel = isDir ? name.substr(0, name.size() - 1) : name;
    if (!IsSafeRelativePath(rel)) return Fail(error, "bundle entry leaves its folder: " + name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
      // Entries made on Unix keep their file mode in the upper 16 bits of the attributes.
      mode_t mode = static_cast<mode_t>(attr >> 16);
      if (S_ISLNK(mode)) return Fail(error, "bundle entry is a link: " + name);
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, i, 0, &st) != 0) return Fail(error, "bundle entry unreadable: " + name);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return Fail(error, "bundle entry is encrypted: " + name);
    fs::path out = fs::path(dest) / rel;
    std::error_code ec;
    if (isDir) {
      fs::create_directories(out, ec);
      if (ec) return Fail(error, "cannot create " + out.string());
      continue;
    }
    // An entry without a declared size is refused too, since the copy loop below measures against
    // it.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > limits.maxEntryBytes)
      return Fail(error, "bundle entry too large: " + name);
    // Adds declared sizes, so the total limit stops an entry before any of its bytes are written.
    // The copy loop then holds the entry to that size.
    total += st.size;
    if (total > limits.maxTotalBytes) return Fail(error, "bundle unpacks to more than the limit");
    // An archive need not list the parent folders of its files.
    fs::create_directories(out.parent_path(), ec);
    if (ec) return Fail(error, "cannot create " + out.parent_path().string());
    // The folder is new and holds only what we wrote, so no link can be in the way; still,
    // refuse to overwrite anything (a duplicate name in the archive).
    if (fs::exists(fs::symlink_status(out))) return Fail(error, "bundle entry appears twice: " + name);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> zf(zip_fopen_index(z, i, 0), &zip_fclose);
    if (!zf) return Fail(error, std::string("bundle entry unreadable: ") + name + ": " + zip_strerror(z));
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(out.c_str(), "wb"), &std::fclose);
    if (!f) return Fail(error, "cannot write " + out.string());
    uint64_t got = 0;
    for (;;) {
      zip_int64_t r = zip_fread(zf.get(), buf.data(), buf.size());
      if (r < 0) return Fail(error, std::string("bundle entry corrupt: ") + name + ": " + zip_file_strerror(zf.get()));
      if (r == 0) break;
      got += static_cast<uint64_t>(r);
      // Tested before the write, so no more than the declared size reaches the disk. An entry that
      // declares 10 bytes but yields 11 fails here with the extra byte unwritten.
      if (got > st.size) return Fail(error, "bundle entry longer than it says: " + name);
      if (std::fwrite(buf.data(), 1, static_cast<size_t>(r), f.get()) != static_cast<size_t>(r))
        return Fail(error, "cannot write " + out.string());
    }
    if (got != st.size) return Fail(error, "bundle entry shorter than it says: " + name);
    // Closed by hand because buffered data may only fail to write now, and the deleter would
    // ignore that result. release() prevents a second close.
    if (std::fclose(f.release()) != 0) return Fail(error, "cannot write " + out.string());
  }
  return true;
}

}  // namespace

bool ExtractBundle(const std::string& zipPath, const std::string& destDir, std::string* error,
                   const ArchiveLimits& limits) {
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as existing. Since the
  // folder must be new, the remove_all below cannot delete earlier content.
  if (fs::exists(fs::symlink_status(destDir, ec))) return Fail(error, "destination exists: " + destDir);
  Archive a;
  // Opened before the folder is created, so an unreadable archive leaves nothing behind.
  if (!Open(zipPath, a, error)) return false;
  fs::create_directories(destDir, ec);
  if (ec) return Fail(error, "cannot create " + destDir);
  if (!Extract(a.z, destDir, error, limits)) {
    // ec is not examined, so error keeps the reason the extraction failed.
    fs::remove_all(destDir, ec);
    return false;
  }
  return true;
}

// Appends to names without clearing it. An entry without a name adds an empty string, so positions
// still follow the archive's order.
bool ListBundle(const std::string& zipPath, std::vector<std::string>* names, std::string* error) {
  Archive a;
  if (!Open(zipPath, a, error)) return false;
  zip_int64_t n = zip_get_num_entries(a.z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* nm = zip_get_name(a.z, i, ZIP_FL_ENC_RAW);
    names->push_back(nm ? nm : "");
  }
  return true;
}

bool WriteBundle(const std::string& zipPath, const std::vector<BundleInput>& files, std::string* error) {
  std::error_code ec;
  fs::path target(zipPath);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  fs::remove(target, ec);
  int code = 0;
  zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) return Fail(error, "cannot create " + zipPath);
  for (auto& in : files) {
    if (!IsSafeRelativePath(in.path)) {
      // Drops the queued entries; libzip writes no archive until zip_close.
      zip_discard(z);
      return Fail(error, "unsafe name in bundle: " + in.path);
    }
    // From offset 0 to the end of the file. The contents are read during zip_close, so source
    // files must stay in place until then.
    zip_source_t* src = zip_source_file(z, in.sourcePath.c_str(), 0, -1);
    if (!src) {
      std::string msg = "cannot read " + in.sourcePath + ": " + zip_strerror(z);
      zip_discard(z);
      return Fail(error, msg);
    }
    // On success the archive takes over src; on failure it is still ours to free. With the
    // overwrite flag, a repeated path replaces the earlier entry, so the last input wins and
    // Extract meets no duplicate.
    zip_int64_t idx = zip_file_add(z, in.path.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      // Built before zip_discard, which frees the archive that holds the error text.
      std::string msg = "cannot add " + in.path + ": " + zip_strerror(z);
      zip_discard(z);
      return Fail(error, msg);
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), in.compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // A fixed time keeps the source files' timestamps out of the archive.
    zip_file_set_mtime(z, static_cast<zip_uint64_t>(idx), kFixedTime, 0);
    // Marks a regular file with mode 0644 in the upper 16 bits, where Extract looks for the file
    // type.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(S_IFREG | 0644) << 16);
  }
  // The real work happens here, so unreadable sources and a full disk show up now. A failed close
  // leaves z open, hence the discard.
  if (zip_close(z) != 0) {
    std::string msg = std::string("cannot write ") + zipPath + ": " + zip_strerror(z);
    zip_discard(z);
    return Fail(error, msg);
  }
  return true;
}

}  // namespace zv::content
