#include "engine/core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zv {
namespace {

TEST(ForkJoin, EveryPartRunsOnceInEveryJob) {
  ForkJoin pool(3);
  EXPECT_EQ(pool.width(), 4u);
  // Jobs back to back, as the draws of a frame come: a helper late for one job must not run
  // parts of the next with the last one's function or count.
  for (int n : {1, 2, 3, 7, 64, 0, 129, 5, 1000}) {
    for (int rep = 0; rep < 50; ++rep) {
      std::vector<std::atomic<int>> hits(size_t(std::max(n, 1)));
      pool.Run(n, [&](int i) { hits[size_t(i)].fetch_add(1, std::memory_order_relaxed); });
      for (int i = 0; i < n; ++i) ASSERT_EQ(hits[size_t(i)].load(), 1) << "n " << n << " part " << i;
    }
  }
}

TEST(ForkJoin, CallsFromInsideAPartOrAnotherThreadRunOnTheirCaller) {
  ForkJoin pool(2);
  std::atomic<int> inner{0};
  pool.Run(8, [&](int) { pool.Run(4, [&](int) { inner.fetch_add(1); }); });
  EXPECT_EQ(inner.load(), 32);

  std::atomic<long> sum{0};
  auto job = [&] {
    for (int r = 0; r < 200; ++r) pool.Run(16, [&](int i) { sum.fetch_add(i); });
  };
  std::thread other(job);
  job();
  other.join();
  EXPECT_EQ(sum.load(), 2L * 200 * (15 * 16 / 2));
}

TEST(ForkJoin, AThrowingPartComesBackToTheCallerAfterTheOthersRan) {
  ForkJoin pool(3);
  for (int rep = 0; rep < 20; ++rep) {
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.Run(64,
                          [&](int i) {
                            if (i % 16 == 3) throw std::runtime_error("part failed");
                            ran.fetch_add(1);
                          }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 60);
  }
  std::atomic<int> after{0};
  pool.Run(10, [&](int) { after.fetch_add(1); });  // the pool still works
  EXPECT_EQ(after.load(), 10);
}

TEST(ForkJoin, WithoutHelpersTheCallerRunsEverythingInOrder) {
  ForkJoin pool(0);
  std::vector<int> order;
  pool.Run(5, [&](int i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace zv
