#include "kavricamera/veltlib/lutcache.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "kavricamera/veltlib/rendererenv.h"
#include "synthcam/synthcam.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

class LUTMapCache : public ::testing::Test {
 protected:
  void SetUp() override { clearLUTCache(); }
  void TearDown() override { clearLUTCache(); }

  // A folder of its own holding the maps.
  std::string Folder(const synthcam::LutPlanes& lut) {
    folders_.emplace_back();
    EXPECT_TRUE(synthcam::WriteLutFolder(folders_.back().str(), lut));
    return folders_.back().str();
  }

  std::deque<kctest::TempDir> folders_;
};

// Files of the same bytes share one set, wherever they lie; a set is only ever found for files of
// exactly its bytes, and its planes are those readLUTFolder reads.
TEST_F(LUTMapCache, FilesOfTheSameBytesShareOneSet) {
  const synthcam::LutPlanes lut = synthcam::BuildLut(9, 5);
  const std::string first = Folder(lut), copy = Folder(lut);
  bool cached = true;
  const auto set = loadLUTMapSet(first.c_str(), &cached);
  ASSERT_TRUE(set);
  EXPECT_FALSE(cached);
  LUTPlanes read;
  ASSERT_TRUE(readLUTFolder(first.c_str(), &read));
  EXPECT_EQ(set->planes().width, 9);
  EXPECT_EQ(set->planes().height, 5);
  for (int p = 0; p < kLUTPlaneCount; ++p) EXPECT_EQ(set->planes().planes[p], read.planes[p]) << p;

  EXPECT_EQ(loadLUTMapSet(copy.c_str(), &cached), set);
  EXPECT_TRUE(cached);

  // One sample of one plane changed: other bytes, another set with that sample.
  synthcam::LutPlanes changed = lut;
  changed.planes[kLUT_RYMin][7] ^= 1;
  const std::string other = Folder(changed);
  const auto otherSet = loadLUTMapSet(other.c_str(), &cached);
  ASSERT_TRUE(otherSet);
  EXPECT_FALSE(cached);
  EXPECT_NE(otherSet, set);
  EXPECT_EQ(otherSet->planes().planes[kLUT_RYMin], changed.planes[kLUT_RYMin]);
  EXPECT_EQ(lutCacheSize(), 2);

  // The same folder rewritten with other maps gives the new maps, not the cached ones.
  ASSERT_TRUE(synthcam::WriteLutFolder(first, changed));
  EXPECT_EQ(loadLUTMapSet(first.c_str(), &cached), otherSet);
}

TEST_F(LUTMapCache, FoldersThatAreNoMapsGiveNothingAndLeaveTheCacheAlone) {
  const synthcam::LutPlanes lut = synthcam::BuildLut(9, 5);
  ASSERT_TRUE(loadLUTMapSet(Folder(lut).c_str()));
  struct Bad {
    const char* name;
    std::vector<std::uint8_t> png;  // replaces r_y_min.png; empty = delete it
  };
  const Bad bads[] = {
      {"missing plane", {}},
      {"plane of another size", synthcam::EncodePlanePng(std::vector<std::uint16_t>(8 * 5), 8, 5)},
      {"no PNG", {1, 2, 3}},
  };
  for (const Bad& b : bads) {
    const std::string dir = Folder(lut);
    if (b.png.empty())
      fs::remove(fs::path(dir) / "r_y_min.png");
    else
      ASSERT_TRUE(kctest::WriteFileBytes(fs::path(dir) / "r_y_min.png", b.png));
    EXPECT_FALSE(loadLUTMapSet(dir.c_str())) << b.name;
    EXPECT_EQ(lutCacheSize(), 1) << b.name;
  }
  EXPECT_FALSE(loadLUTMapSet(nullptr));
}

// The cache keeps the sets used last, up to its bound, and a new renderer environment empties
// it; a renderer's set stays valid when the cache lets it go.
TEST_F(LUTMapCache, KeepsTheSetsUsedLastAndGoesWithTheEnvironment) {
  std::vector<std::string> dirs;
  for (int i = 0; i <= kLUTCacheSets; ++i) dirs.push_back(Folder(synthcam::BuildLut(5 + i, 3)));
  std::vector<std::shared_ptr<const LUTMapSet>> sets;
  for (const std::string& d : dirs) sets.push_back(loadLUTMapSet(d.c_str()));
  EXPECT_EQ(lutCacheSize(), kLUTCacheSets);
  bool cached = true;
  loadLUTMapSet(dirs[0].c_str(), &cached);  // the oldest went
  EXPECT_FALSE(cached);
  loadLUTMapSet(dirs.back().c_str(), &cached);
  EXPECT_TRUE(cached);
  EXPECT_EQ(sets[1]->planes().width, 6);

  kctest::TempDir res;
  ASSERT_TRUE(initRendererEnvironment((res.str() + "/").c_str(), nullptr));
  EXPECT_EQ(lutCacheSize(), 0);
  EXPECT_EQ(sets[1]->planes().width, 6);
}

TEST_F(LUTMapCache, BakedPlanesAreKeptPerLensSize) {
  const auto set = loadLUTMapSet(Folder(synthcam::BuildLut(9, 5)).c_str());
  ASSERT_TRUE(set);
  EXPECT_FALSE(set->bakedPlane(3456, 1728, 3456, 1728));
  auto baked = std::make_shared<BakedLUTPlane>();
  baked->leftWidth = baked->rightWidth = 3456;
  baked->leftHeight = baked->rightHeight = 1728;
  baked->indices = {0, 1, 2};
  set->storeBakedPlane(baked);
  EXPECT_EQ(set->bakedPlane(3456, 1728, 3456, 1728), baked);
  EXPECT_FALSE(set->bakedPlane(1728, 1728, 3456, 1728));
}

}  // namespace
