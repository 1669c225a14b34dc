// Work on independent items spread over the cores, with progress reported on the calling thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// Threads for "one per core": the environment's TARNIX_THREADS when it is a positive number (a
// folder run's worker processes share the cores this way), else the number of cores.
int DefaultThreadCount();

// Runs work(i, worker) for every i in 0..n-1 on up to `threads` workers (threads <= 0:
// DefaultThreadCount(); never more than n). Each worker has its own index 0..workers-1, so it can keep working
// memory of its own; items are handed out in increasing order, each exactly once. With one
// worker everything runs in order on the calling thread. progress(done) runs on the calling
// thread as items complete, once for each done = 1, 2, ..., n in turn.
// The first exception of a work item stops the handing out of further items and is rethrown
// after all workers have ended; an exception from progress likewise. Returns the number of
// workers used.
int ParallelFor(size_t n, int threads, const std::function<void(size_t i, int worker)>& work,
                const std::function<void(size_t done)>& progress = {});

// The workers under ParallelFor and ForEachFrame, for items that are handed out one after the
// other until there are no more. A loop runs once.
class WorkerLoop {
public:
    // Runs workers 0..workers-1 (one: on the calling thread), each calling item(worker) again and
    // again: item takes the next item, works on it and returns true, or returns false when there
    // is none left. progress(done) runs on the calling thread as items complete, once for each
    // done = 1, 2, ... in turn. The first exception of an item (or of progress) stops the loop: no
    // worker starts another item, and the exception is rethrown after all workers have ended.
    // Returns the number of items done.
    int64_t Run(int workers, const std::function<bool(int worker)>& item,
                const std::function<void(int64_t done)>& progress);
    // Whether a failure has stopped the loop: for an item that takes its work under a lock of its
    // own and must not take more once the loop has stopped.
    bool Stopped() const { return stop_.load(); }

private:
    std::atomic<bool> stop_{false};
};
