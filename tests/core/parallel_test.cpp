// Work spread over the cores: every item once, worker-own indices, errors brought back, and the
// thread count a folder run's workers are given.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/parallel.h"

namespace {

// For each thread count, 100 items are each counted atomically because workers write at the same
// time. Progress must arrive once per item, as 1, 2, … 100 in order, even with several workers.
TEST(ParallelTest, EveryItemOnceWithProgressInTurn) {
    for (int threads : {1, 2, 5}) {
        std::vector<std::atomic<int>> seen(100);
        std::vector<size_t> progress;
        const int used = ParallelFor(
            seen.size(), threads,
            [&](size_t i, int worker) {
                EXPECT_GE(worker, 0);
                EXPECT_LT(worker, threads);
                ++seen[i];
            },
            [&](size_t done) { progress.push_back(done); });
        // With 100 items, the returned worker count equals the requested count.
        EXPECT_EQ(used, threads);
        for (const auto& s : seen) EXPECT_EQ(s.load(), 1);
        ASSERT_EQ(progress.size(), 100u);
        for (size_t k = 0; k < progress.size(); ++k) EXPECT_EQ(progress[k], k + 1);
    }
    EXPECT_EQ(ParallelFor(3, 8, [](size_t, int) {}), 3);  // never more workers than items
    // Zero items start no worker, so the returned count is 0.
    EXPECT_EQ(ParallelFor(0, 8, [](size_t, int) {}), 0);
}

TEST(ParallelTest, FirstErrorIsRethrownAfterTheWorkersEnd) {
    for (int threads : {1, 3})
        EXPECT_THROW(ParallelFor(50, threads,
                                 [](size_t i, int) {
                                     // Only item 7 throws, and the error must reach the caller
                                     // with one worker and with three.
                                     if (i == 7) throw std::runtime_error("item 7");
                                 }),
                     std::runtime_error);
}

// An error of progress ends the reports and is rethrown; with one worker no item follows it.
TEST(ParallelTest, ProgressErrorEndsTheReportsAndIsRethrown) {
    for (int threads : {1, 3}) {
        std::atomic<int> worked{0};
        std::vector<size_t> reports;
        EXPECT_THROW(ParallelFor(
                         50, threads, [&](size_t, int) { ++worked; },
                         [&](size_t done) {
                             reports.push_back(done);
                             if (done == 5) throw std::runtime_error("progress 5");
                         }),
                     std::runtime_error);
        // Reports stop at the fifth for both thread counts, but only the one-worker case pins how
        // many items ran.
        EXPECT_EQ(reports, (std::vector<size_t>{1, 2, 3, 4, 5})) << threads;
        if (threads == 1) EXPECT_EQ(worked.load(), 5);
    }
}

TEST(ParallelTest, ThreadCountFromTheEnvironment) {
    // Hardware_concurrency may return 0, so max keeps the expected fallback at least 1.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const struct {
        const char* value;
        int expected;
    } cases[] = {{"3", 3}, {"1", 1}, {"0", cores}, {"-2", cores}, {"two", cores}, {"4x", cores}, {"", cores}};
    for (const auto& c : cases) {
        // An overwrite flag of 1 replaces the previous case's value.
        setenv("TARNIX_THREADS", c.value, 1);
        EXPECT_EQ(DefaultThreadCount(), c.expected) << c.value;
    }
    // An unset variable also gives the core count, and unsetting keeps the last case from leaking
    // into later tests.
    unsetenv("TARNIX_THREADS");
    EXPECT_EQ(DefaultThreadCount(), cores);
}

}  // namespace
