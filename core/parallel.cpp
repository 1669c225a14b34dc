/*
 * Runs items on a pool of threads while the calling thread waits and reports progress.
 * WorkerLoop::Run keeps the count of finished items and of running workers under one mutex. A
 * condition variable wakes the caller whenever either count changes. ParallelFor hands out indices
 * through an atomic counter on top of it.
 */
#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

int DefaultThreadCount() {
    if (const char* env = std::getenv("TARNIX_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        // Only a whole number from 1 to 1024 with nothing after it counts; "4x" or "0" fall back
        // to the number of cores. A hardware_concurrency of 0, meaning unknown, becomes 1.
        if (end != env && *end == '\0' && n > 0 && n <= 1024) return int(n);
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int64_t WorkerLoop::Run(int workers, const std::function<bool(int worker)>& item,
                        const std::function<void(int64_t done)>& progress) {
    // One worker runs on the calling thread with no catching, so an exception leaves Run at once.
    if (workers <= 1) {
        int64_t done = 0;
        while (item(0)) {
            ++done;
            if (progress) progress(done);
        }
        return done;
    }

    // Workers take the next item; the calling thread waits and reports progress.
    std::mutex m;
    std::condition_variable cv;
    int64_t done = 0;
    int running = workers;
    std::exception_ptr failure;
    const auto fail = [&] {  // under m
        if (!failure) failure = std::current_exception();
        stop_.store(true);
    };

    auto run = [&](int worker) {
        try {
            while (!stop_.load() && item(worker)) {
                {
                    std::lock_guard<std::mutex> lock(m);
                    ++done;
                }
                cv.notify_one();
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(m);
            fail();
        }
        {
            std::lock_guard<std::mutex> lock(m);
            --running;
        }
        cv.notify_one();
    };

    std::vector<std::thread> pool;
    pool.reserve(size_t(workers));
    struct Joiner {
        std::vector<std::thread>& pool;
        std::atomic<bool>& stop;
        ~Joiner() {
            for (auto& t : pool)
                if (t.joinable()) {
                    stop.store(true);  // a worker could not be started: the others take no more items
                    t.join();
                }
        }
    } joiner{pool, stop_};
    // If starting a thread throws, Joiner stops and joins the threads already started before the
    // exception leaves Run. After the join below, no thread is joinable and Joiner does nothing.
    for (int w = 0; w < workers; ++w) pool.emplace_back(run, w);

    int64_t reported = 0;
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
        cv.wait(lock, [&] { return done != reported || running == 0; });
        const int64_t now = done;
        const bool finished = running == 0;
        if (now != reported && progress && !failure) {
            const int64_t from = reported;
            reported = now;
            // progress runs without the lock, so workers can keep counting finished items
            // meanwhile.
            lock.unlock();
            try {
                for (int64_t d = from + 1; d <= now; ++d) progress(d);
            } catch (...) {
                lock.lock();
                fail();
                // After a failure the loop keeps waiting until every worker has ended, but calls
                // progress no more.
                continue;
            }
            lock.lock();
        } else {
            reported = now;
        }
        if (finished && reported == done) break;
    }
    lock.unlock();
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    return done;
}

int ParallelFor(size_t n, int threads, const std::function<void(size_t i, int worker)>& work,
                const std::function<void(size_t done)>& progress) {
    if (n == 0) return 0;
    if (threads <= 0) threads = DefaultThreadCount();
    // Example: n = 3 with 8 threads gives 3 workers, and 3 is returned.
    const size_t workers = std::min(static_cast<size_t>(threads), n);
    std::atomic<size_t> next{0};
    std::function<void(int64_t)> report;
    if (progress) report = [&](int64_t done) { progress(static_cast<size_t>(done)); };
    WorkerLoop().Run(
        static_cast<int>(workers),
        [&](int worker) {
            const size_t i = next.fetch_add(1);
            if (i >= n) return false;
            work(i, worker);
            return true;
        },
        report);
    return static_cast<int>(workers);
}
