// Work on independent items spread over the cores, with progress reported on the calling thread.
#pragma once

#include <cstddef>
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
