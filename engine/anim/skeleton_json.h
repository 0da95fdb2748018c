#pragma once
// Reads skeleton data from our JSON format ("zv-skeleton/1", see DESIGN.md). Reading is bounded
// and validated: every name and index is checked, every count is capped before anything is
// allocated, and a fault is an error naming the member path, never a crash.
#include <string>
#include <string_view>

#include "engine/anim/skeleton_data.h"

namespace zv::anim {

struct SkeletonReadOptions {
  float scale = 1;  // multiplies every length (bone offsets, attachment sizes, vertex positions)
  size_t maxBytes = size_t{16} << 20;
  int maxBones = 1024;
  int maxSlots = 1024;
  int maxVerticesPerMesh = 8192;
  int maxKeysPerTimeline = 100000;
  int maxAnimations = 4096;
};

struct SkeletonReadResult {
  std::shared_ptr<SkeletonData> data;  // null on error
  std::string error;
  explicit operator bool() const { return data != nullptr; }
};

// Parses the text; atlas page textures are not loaded (see LoadAtlasPages).
SkeletonReadResult ReadSkeletonJson(std::string_view text, const SkeletonReadOptions& options = {});

// Decodes each page's PNG from `folder` (refusing paths that leave it) and makes its materials.
// A missing or corrupt page, or one whose size differs from the declared size, is an error.
bool LoadAtlasPages(SkeletonData& data, const std::string& folder, std::string& error);

// Gives a page its texture and makes its materials (what LoadAtlasPages does per file).
void SetPageTexture(SkeletonData& data, size_t page, std::shared_ptr<Texture> texture);

// Reads the file and its pages (blocking: call from a worker or at load time).
SkeletonReadResult LoadSkeletonFile(const std::string& path, const SkeletonReadOptions& options = {});

}  // namespace zv::anim
