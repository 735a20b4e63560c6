/*
 * Tests AutoRef, a counted handle whose counter is kept in a per-type registry keyed by the held
 * address, so handles built separately from one raw pointer share a count. Held's static counter
 * records each destruction. It is shared by all derived types, so every test resets it and checks
 * deletions from zero. The tests cover sharing, copying, self-assignment, null pointers against
 * default construction, and copying from four threads at once.
 */
#include "kavricamera/veltlib/autoref.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Every derived type bumps the same static, which is why each test zeroes it before creating
// anything.
struct Held {
  static int deletions;
  virtual ~Held() { ++deletions; }
};
int Held::deletions = 0;

// A distinct held type per test keeps the per-type registries apart.
struct NullHeld : Held {};
struct ThreadHeld : Held {};

TEST(AutoRef, SeparatelyMadeHandlesShareOneCounterAndDeleteOnce) {
  Held::deletions = 0;
  Held* raw = new Held;
  {
    // Both handles are built from the raw pointer, not copied from each other. The count of 2
    // shows the second construction found the first one's registry entry.
    AutoRef<Held> a(raw);
    AutoRef<Held> b(raw);
    EXPECT_EQ(2, a.useCount());
    EXPECT_EQ(2, b.useCount());
    {
      AutoRef<Held> c(b);
      EXPECT_EQ(3, a.useCount());
    }
    EXPECT_EQ(0, Held::deletions);
  }
  EXPECT_EQ(1, Held::deletions);
  // The entry is gone: a new object at the same address starts a fresh count.
  AutoRef<Held> again(new Held);
  // Only one handle exists for the new object. Reusing the old entry would have given a count
  // above 1.
  EXPECT_EQ(1, again.useCount());
}

TEST(AutoRef, SelfAssignmentAndAssignmentOverTheLastHandle) {
  Held::deletions = 0;
  AutoRef<Held> a(new Held);
  // Self-assignment must neither release nor add a reference. The count stays 1 and nothing is
  // deleted.
  a = a;
  EXPECT_EQ(1, a.useCount());
  EXPECT_EQ(0, Held::deletions);
  AutoRef<Held> b(new Held);
  Held* second = b.get();
  a = b;  // the first object's last handle: deleted during the assignment
  EXPECT_EQ(1, Held::deletions);
  EXPECT_EQ(second, a.get());
  EXPECT_EQ(2, b.useCount());
}

TEST(AutoRef, NullHandlesShareTheNullEntryAndDeleteNothing) {
  Held::deletions = 0;
  // A null pointer passed explicitly is registered like any address, so n1 and n2 share one entry.
  // The default-constructed handle below does not join it.
  AutoRef<NullHeld> n1(static_cast<NullHeld*>(nullptr));
  AutoRef<NullHeld> n2(static_cast<NullHeld*>(nullptr));
  EXPECT_EQ(2, n1.useCount());
  {
    AutoRef<NullHeld> empty;  // private counter, no registry entry
    EXPECT_EQ(1, empty.useCount());
    EXPECT_EQ(nullptr, empty.get());
  }
  EXPECT_EQ(2, n2.useCount());
  {
    AutoRef<NullHeld> copy(n1);
    EXPECT_EQ(3, copy.useCount());
  }
  EXPECT_EQ(0, Held::deletions);
}

TEST(AutoRef, ConcurrentCopiesKeepTheCountExact) {
  Held::deletions = 0;
  ThreadHeld* raw = new ThreadHeld;
  {
    AutoRef<ThreadHeld> root(raw);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([raw] {
        for (int i = 0; i < 5000; ++i) {
          // Each iteration looks the raw pointer up in the registry, copies the handle and assigns
          // it over a handle to the same object. This hammers the shared counter from four
          // threads.
          AutoRef<ThreadHeld> fromRaw(raw);
          AutoRef<ThreadHeld> copy(fromRaw);
          copy = fromRaw;
        }
      });
    for (auto& t : threads) t.join();
    // After the joins only root is left. Any lost increment or decrement would leave a count other
    // than 1, or would delete the object early.
    EXPECT_EQ(1, root.useCount());
    EXPECT_EQ(0, Held::deletions);
  }
  EXPECT_EQ(1, Held::deletions);
}

}  // namespace
