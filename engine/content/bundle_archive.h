#pragma once
// Bundles are zip archives of documents and asset files.
#include <cstdint>
#include <string>
#include <vector>

namespace zv::content {

struct ArchiveLimits {
  uint64_t maxEntries = 100000;
  uint64_t maxEntryBytes = uint64_t(1) << 30;
  uint64_t maxTotalBytes = uint64_t(4) << 30;
};

// Unpacks the archive into destDir, which is created and must not exist yet. Refuses entries that
// would leave the folder (absolute names, "..", backslashes), links, encrypted entries, and sizes
// beyond the limits; on any failure destDir is removed and error says why.
bool ExtractBundle(const std::string& zipPath, const std::string& destDir, std::string* error,
                   const ArchiveLimits& limits = {});

struct BundleInput {
  std::string path;        // name inside the archive
  std::string sourcePath;  // file on disk
  bool compress = true;    // false for already compressed media (PNG, JPEG, video)
};

// Writes the archive with fixed timestamps, so the same inputs give the same bytes (and hash).
bool WriteBundle(const std::string& zipPath, const std::vector<BundleInput>& files, std::string* error);

// Names of the archive's entries, or an error.
bool ListBundle(const std::string& zipPath, std::vector<std::string>* names, std::string* error);

}  // namespace zv::content
