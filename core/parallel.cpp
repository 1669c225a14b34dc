#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

int DefaultThreadCount() {
    if (const char* env = std::getenv("TARNIX_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n > 0 && n <= 1024) return int(n);
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int ParallelFor(size_t n, int threads, const std::function<void(size_t i, int worker)>& work,
                const std::function<void(size_t done)>& progress) {
    if (n == 0) return 0;
    if (threads <= 0) threads = DefaultThreadCount();
    const size_t workers = std::min(static_cast<size_t>(threads), n);

    if (workers == 1) {
        for (size_t i = 0; i < n; ++i) {
            work(i, 0);
            if (progress) progress(i + 1);
        }
        return 1;
    }

    // Workers take the next item; the calling thread waits and reports progress.
    std::atomic<size_t> next{0};
    std::mutex m;
    std::condition_variable cv;
    size_t done = 0, running = workers;
    std::exception_ptr failure;

    auto run = [&](int worker) {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= n) break;
            try {
                work(i, worker);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m);
                if (!failure) failure = std::current_exception();
                next.store(n);
            }
            {
                std::lock_guard<std::mutex> lock(m);
                ++done;
            }
            cv.notify_one();
        }
        {
            std::lock_guard<std::mutex> lock(m);
            --running;
        }
        cv.notify_one();
    };

    std::vector<std::thread> pool;
    pool.reserve(workers);
    struct Joiner {
        std::vector<std::thread>& pool;
        std::atomic<size_t>& next;
        size_t n;
        ~Joiner() {
            next.store(n);  // if the caller's progress throws, stop handing out items
            for (auto& t : pool)
                if (t.joinable()) t.join();
        }
    } joiner{pool, next, n};
    for (size_t w = 0; w < workers; ++w) pool.emplace_back(run, static_cast<int>(w));

    size_t reported = 0;
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
        cv.wait(lock, [&] { return done != reported || running == 0; });
        const size_t now = done;
        const bool finished = running == 0;
        if (now != reported && progress && !failure) {
            const size_t from = reported;
            reported = now;
            lock.unlock();
            for (size_t d = from + 1; d <= now; ++d) progress(d);
            lock.lock();
        } else {
            reported = now;
        }
        if (finished && reported == done) break;
    }
    lock.unlock();
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    return static_cast<int>(workers);
}
