/*
 * Exercises the fixed-size unit pool: how requested sizes round up to unit sizes, growth by chunks
 * when the third argument is nonzero, reuse of the most recently freed unit, and the registry of
 * pools, which is kept per thread and keyed by requested size.
 */
#include "kavricamera/veltlib/memorypool.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

TEST(MemoryPool, UnitSizesRoundUp) {
  struct {
    int requested, unit;
  } cases[] = {{1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 12}};
  // Sizes that are already units stay as they are: 3 becomes 4, 5 becomes 8 and 9 becomes 12.
  for (auto c : cases) EXPECT_EQ(c.unit, MemoryPool(c.requested, 1, 0).unitSize()) << c.requested;
}

TEST(MemoryPool, UnitSizesThatDoNotFitSixteenBitsHandOutNothing) {
  // 65533..65535 round up past 16 bits; such a pool must not hand out zero-byte units.
  MemoryPool pool(65533, 4, 4);
  EXPECT_EQ(nullptr, pool.allocate());
  MemoryPool largest(65532, 1, 0);
  EXPECT_EQ(65532, largest.unitSize());
  EXPECT_NE(nullptr, largest.allocate());
}

TEST(MemoryPool, GrowsByChunksAndStopsWithoutGrowth) {
  // There are four units up front. Because the third argument is nonzero, the fifth allocation
  // gets a new chunk and a new address; with 0, as in the fixed pool, the fifth allocation returns
  // null.
  MemoryPool growing(8, 4, 2);
  std::set<void*> units;
  for (int i = 0; i < 4; ++i) units.insert(growing.allocate());
  void* fifth = growing.allocate();
  ASSERT_NE(nullptr, fifth);
  units.insert(fifth);
  EXPECT_EQ(5u, units.size());
  EXPECT_EQ(0u, units.count(nullptr));

  MemoryPool fixed(8, 4, 0);
  for (int i = 0; i < 4; ++i) EXPECT_NE(nullptr, fixed.allocate());
  EXPECT_EQ(nullptr, fixed.allocate());
}

TEST(MemoryPool, MostRecentlyFreedUnitIsReusedFirstAndForeignPointersIgnored) {
  // Freed units are handed out last-in first-out: c, then a. After the foreign pointer is ignored,
  // the next allocation is the still-unused fourth unit, never b, which is in use.
  MemoryPool pool(16, 4, 4);
  void* a = pool.allocate();
  void* b = pool.allocate();
  void* c = pool.allocate();
  pool.free(a);
  pool.free(c);
  EXPECT_EQ(c, pool.allocate());
  EXPECT_EQ(a, pool.allocate());
  int outside = 0;
  pool.free(&outside);  // ignored
  EXPECT_NE(b, pool.allocate());
}

TEST(MemoryPool, FreedUnitOfAnOlderChunkMovesItToTheHead) {
  MemoryPool pool(8, 2, 2);
  void* first = pool.allocate();
  pool.allocate();
  pool.allocate();  // second chunk, now the head
  pool.allocate();
  pool.free(first);  // first chunk has room again and moves to the head
  EXPECT_EQ(first, pool.allocate());
}

TEST(MemoryPool, RegistryIsPerThreadAndPerRequestedSize) {
  // A later call for the same size returns the existing pool and ignores its own counts.
  MemoryPool* mine = MemoryPool::getPool(24, 8, 8);
  ASSERT_NE(nullptr, mine);
  EXPECT_EQ(mine, MemoryPool::getPool(24, 1, 1));
  EXPECT_EQ(mine, MemoryPool::findPool(24));
  EXPECT_NE(MemoryPool::getPool(5, 4, 4), MemoryPool::getPool(6, 4, 4));
  MemoryPool* theirs = nullptr;
  // A non-null value that is never a real pool, so the check below proves the thread actually
  // stored null.
  MemoryPool* foundThere = reinterpret_cast<MemoryPool*>(1);
  std::thread t([&] {
    foundThere = MemoryPool::findPool(24);
    theirs = MemoryPool::getPool(24, 8, 8);
  });
  t.join();
  EXPECT_EQ(nullptr, foundThere);
  EXPECT_NE(nullptr, theirs);
  EXPECT_NE(mine, theirs);
  // An initial count below 1 would hand out unit 0 past the block: no pool.
  EXPECT_EQ(nullptr, MemoryPool::getPool(40, 0, 4));
  EXPECT_EQ(nullptr, MemoryPool(8, 0, 4).allocate());
}

}  // namespace
