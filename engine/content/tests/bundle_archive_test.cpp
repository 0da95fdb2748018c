/*
 * Checks that bundles survive a round trip through a zip archive and that bad archives are
 * refused. Good archives come from WriteBundle, while MakeZip builds hostile ones directly with
 * libzip. Each test works in its own temporary folder and unpacks into box/out. For a bad archive,
 * ExtractBundle must return false, set an error text and leave no box/out behind.
 */
#include "engine/content/bundle_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/core/files.h"

namespace zv::content {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  std::string data;
  bool link = false;
};

// Builds an archive entry by entry, as a hostile packer could.
void MakeZip(const std::string& path, const std::vector<Entry>& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr);
  for (auto& e : entries) {
    // The extra byte keeps the allocation non-empty for an entry without data.
    void* copy = std::malloc(e.data.size() + 1);
    std::memcpy(copy, e.data.data(), e.data.size());
    // The copy has to outlive this loop, because libzip reads the buffer only when the archive is
    // closed.
    zip_source_t* src = zip_source_buffer(z, copy, e.data.size(), 1);  // libzip frees it
    zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    ASSERT_GE(idx, 0) << e.name;
    // Unix keeps the file mode in the upper 16 bits of the attributes. With the link type set
    // there, the entry's data is the link's target instead of file content.
    if (e.link)
      zip_file_set_external_attributes(z, idx, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
  }
  zip_close(z);
}

// box/out lies two levels below dir_, so an entry that climbs out of it lands where the tests can
// look and TearDown deletes.
class BundleArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zv_zip_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "box");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& rel) const { return (dir_ / rel).string(); }
  fs::path dir_;
};

TEST_F(BundleArchiveTest, WritesAndUnpacks) {
  files::WriteAtomic(P("src/a.json"), std::string_view("{\"a\":1}"));
  files::WriteAtomic(P("src/b.png"), std::string(70000, 'x'));
  std::string err;
  // One entry has the flag on and the other has it off, so both ways of writing are read back.
  ASSERT_TRUE(WriteBundle(P("b.zip"), {{"doc/a.json", P("src/a.json"), true}, {"img/b.png", P("src/b.png"), false}}, &err))
      << err;
  ASSERT_TRUE(ExtractBundle(P("b.zip"), P("box/out"), &err)) << err;
  EXPECT_EQ(files::ReadText(P("box/out/doc/a.json")).value_or(""), "{\"a\":1}");
  EXPECT_EQ(files::Size(P("box/out/img/b.png")), 70000);
  EXPECT_FALSE(ExtractBundle(P("b.zip"), P("box/out"), &err)) << "an existing folder is never merged into";
}

TEST_F(BundleArchiveTest, RefusesEntriesThatLeaveTheFolder) {
  struct Case {
    const char* what;
    Entry bad;
  };
  for (auto& c : std::vector<Case>{{"parent", {"../evil.txt", "x"}},
                                   {"nested parent", {"a/../../evil.txt", "x"}},
                                   {"absolute", {"/tmp/evil.txt", "x"}},
                                   {"backslash", {"..\\evil.txt", "x"}},
                                   {"link", {"link", "/etc/passwd", true}},
                                   {"empty segment", {"a//b", "x"}}}) {
    SCOPED_TRACE(c.what);
    std::string zip = P(std::string("bad_") + c.what + ".zip");
    // The good entry comes first, so an unpacker that stopped at the bad one without cleaning up
    // would leave ok.txt and fail the check on box/out.
    MakeZip(zip, {{"ok.txt", "fine"}, c.bad});
    std::string err;
    EXPECT_FALSE(ExtractBundle(zip, P("box/out"), &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(fs::exists(P("box/out"))) << "a refused bundle leaves nothing";
    // Taken from box/out, ../evil.txt and a/../../evil.txt both resolve to box/evil.txt.
    EXPECT_FALSE(fs::exists(P("box/evil.txt")));
    EXPECT_FALSE(fs::exists(P("evil.txt")));
  }
}

TEST_F(BundleArchiveTest, RefusesCorruptTruncatedAndOversizedArchives) {
  files::WriteAtomic(P("src/a.bin"), std::string(200000, 'q'));
  std::string err;
  ASSERT_TRUE(WriteBundle(P("good.zip"), {{"a.bin", P("src/a.bin"), true}}, &err));
  std::string bytes = files::ReadText(P("good.zip")).value();

  // A zip archive keeps its central directory at the end, so the first half has entry data but no
  // index.
  files::WriteAtomic(P("trunc.zip"), std::string_view(bytes).substr(0, bytes.size() / 2));
  files::WriteAtomic(P("garbage.zip"), std::string_view("this is not a zip archive at all"));
  std::string flipped = bytes;
  flipped[60] ^= 0x5a;  // inside the compressed data of the only entry
  files::WriteAtomic(P("flipped.zip"), flipped);
  for (std::string name : {"trunc.zip", "garbage.zip", "flipped.zip", "absent.zip"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ExtractBundle(P(name), P("box/out"), &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(fs::exists(P("box/out")));
  }

  ArchiveLimits small;
  small.maxEntryBytes = 1000;
  EXPECT_FALSE(ExtractBundle(P("good.zip"), P("box/out"), &err, small));
  EXPECT_NE(err.find("too large"), std::string::npos) << err;
  ArchiveLimits few;
  // The archive has one entry, so a limit of 0 must already refuse it: zero is a real limit and
  // does not mean unlimited.
  few.maxEntries = 0;
  EXPECT_FALSE(ExtractBundle(P("good.zip"), P("box/out"), &err, few));
  EXPECT_NE(err.find("too many"), std::string::npos) << err;
}

}  // namespace
}  // namespace zv::content
