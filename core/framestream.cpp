/*
 * Feeds frames held in memory to the evaluation and spreads the work on a stream's frames over
 * WorkerLoop, one frame per item. Each frame is taken under a lock and released after its work.
 */
#include "core/framestream.h"

#include <algorithm>
#include <mutex>

#include "core/parallel.h"

// A negative first starts at frame 0 and a negative end means the whole series; an end past the
// series is cut to it. With 10 pictures, first 3 and end -1 give frames 3..9. An empty blue series
// counts as none.
MemoryFrameStream::MemoryFrameStream(const std::vector<ChannelPicture>& green, const std::vector<ChannelPicture>* blue,
                                     int32_t first, int32_t end)
    : green_(green), blue_(blue && !blue->empty() ? blue : nullptr), next_(std::max(first, 0)),
      end_(end < 0 ? int32_t(green.size()) : std::min(end, int32_t(green.size()))) {}

bool MemoryFrameStream::Next(StreamFrame& frame) {
    if (next_ >= end_) return false;
    frame.index = next_;
    frame.green = &green_[size_t(next_)];
    // A blue series shorter than the green one gives frames without a blue picture.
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
    // Workers take the next frame under one lock and give it back once worked on. A stream that
    // failed to give a frame is not asked again.
    WorkerLoop loop;
    std::mutex take;
    bool broken = false;  // under take
    return loop.Run(
        FrameWorkers(threads, frames.Capacity()),
        [&](int worker) {
            StreamFrame f;
            {
                std::lock_guard<std::mutex> lock(take);
                if (broken || loop.Stopped()) return false;
                try {
                    if (!frames.Next(f)) return false;
                } catch (...) {
                    broken = true;
                    throw;
                }
            }
            // The destructor releases the frame even when work throws.
            struct Releaser {
                FrameStream& s;
                const StreamFrame& f;
                ~Releaser() { s.Release(f); }
            } release{frames, f};
            work(f, worker);
            return true;
        },
        progress);
}
