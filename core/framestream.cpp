#include "core/framestream.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "core/parallel.h"

MemoryFrameStream::MemoryFrameStream(const std::vector<ChannelPicture>& green, const std::vector<ChannelPicture>* blue,
                                     int32_t first, int32_t end)
    : green_(green), blue_(blue && !blue->empty() ? blue : nullptr), next_(std::max(first, 0)),
      end_(end < 0 ? int32_t(green.size()) : std::min(end, int32_t(green.size()))) {}

bool MemoryFrameStream::Next(StreamFrame& frame) {
    if (next_ >= end_) return false;
    frame.index = next_;
    frame.green = &green_[size_t(next_)];
    frame.blue = blue_ && size_t(next_) < blue_->size() ? &(*blue_)[size_t(next_)] : nullptr;
    frame.slot = -1;
    ++next_;
    return true;
}

int FrameWorkers(int threads, int capacity) {
    if (threads <= 0) threads = DefaultThreadCount();
    if (capacity > 0) threads = std::min(threads, capacity);
    return std::max(threads, 1);
}

int64_t ForEachFrame(FrameStream& frames, int threads, const std::function<void(const StreamFrame&, int worker)>& work,
                     const std::function<void(int64_t done)>& progress) {
    const int workers = FrameWorkers(threads, frames.Capacity());
    if (workers == 1) {
        int64_t taken = 0;
        StreamFrame f;
        while (frames.Next(f)) {
            ++taken;
            struct Releaser {
                FrameStream& s;
                const StreamFrame& f;
                ~Releaser() { s.Release(f); }
            } release{frames, f};
            work(f, 0);
            if (progress) progress(taken);
        }
        return taken;
    }

    // Workers take the next frame under one lock; the calling thread waits and reports progress.
    std::mutex take, m;
    std::condition_variable cv;
    bool stop = false;
    int64_t taken = 0, done = 0;
    int running = workers;
    std::exception_ptr failure;
    auto run = [&](int worker) {
        for (;;) {
            StreamFrame f;
            {
                std::lock_guard<std::mutex> lock(take);
                bool more = false;
                {
                    std::lock_guard<std::mutex> state(m);
                    more = !stop;
                }
                if (more) {
                    try {
                        more = frames.Next(f);
                    } catch (...) {
                        std::lock_guard<std::mutex> state(m);
                        if (!failure) failure = std::current_exception();
                        stop = true;
                        more = false;
                    }
                }
                if (!more) break;
                ++taken;
            }
            try {
                work(f, worker);
            } catch (...) {
                std::lock_guard<std::mutex> state(m);
                if (!failure) failure = std::current_exception();
                stop = true;
            }
            frames.Release(f);
            {
                std::lock_guard<std::mutex> state(m);
                ++done;
            }
            cv.notify_one();
        }
        {
            std::lock_guard<std::mutex> state(m);
            --running;
        }
        cv.notify_one();
    };
    std::vector<std::thread> pool;
    pool.reserve(size_t(workers));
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
            lock.unlock();
            try {
                for (int64_t d = from + 1; d <= now; ++d) progress(d);
            } catch (...) {
                lock.lock();
                if (!failure) failure = std::current_exception();
                stop = true;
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
    return taken;
}
