// Frames of a movie handed out one after the other, from memory (the window's loaded series) or
// decoded from the file as they are needed, so that a run over a long movie holds a few frames
// instead of all of them. The evaluation's per-frame steps read their frames from such a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/channelpicture.h"

// One frame of a stream: its 0-based index and its pictures (blue may be null when the stream
// was asked for the green pictures only). slot belongs to the stream.
struct StreamFrame {
    int32_t index = -1;
    const ChannelPicture* green = nullptr;
    const ChannelPicture* blue = nullptr;
    int slot = -1;
};

class FrameStream {
public:
    virtual ~FrameStream() = default;
    // The next frame, in order from index 0. False at the end of the frames, or when they cannot
    // be read (the stream says why in its own terms). Calls are made one at a time.
    virtual bool Next(StreamFrame& frame) = 0;
    // The frame's pictures are no longer needed (any thread may call this).
    virtual void Release(const StreamFrame& frame) = 0;
    // Frames a caller may hold at once without waiting forever for the next one; 0: no limit.
    virtual int Capacity() const = 0;
};

// The frames of pictures kept in memory: green[i] and blue[i] are frame i (blue may be empty).
// Nothing is copied; the series must outlive the stream.
class MemoryFrameStream final : public FrameStream {
public:
    MemoryFrameStream(const std::vector<ChannelPicture>& green, const std::vector<ChannelPicture>* blue = nullptr,
                      int32_t first = 0, int32_t end = -1);
    bool Next(StreamFrame& frame) override;
    void Release(const StreamFrame&) override {}
    int Capacity() const override { return 0; }

private:
    const std::vector<ChannelPicture>& green_;
    const std::vector<ChannelPicture>* blue_;
    int32_t next_, end_;
};

// Runs work(frame, worker) for every frame of the stream on up to `threads` workers (threads
// <= 0: DefaultThreadCount(); never more than the stream's capacity), then releases the frame.
// Each worker has its own index 0..workers-1 for working memory of its own. Frames are taken in
// order, each exactly once; with one worker everything runs in order on the calling thread.
// progress(done) runs on the calling thread as frames complete, once for each done = 1, 2, ...
// in turn. The first exception of a work item (or of progress) stops the taking of frames and is
// rethrown after all workers have ended. Returns the number of frames taken.
int64_t ForEachFrame(FrameStream& frames, int threads, const std::function<void(const StreamFrame&, int worker)>& work,
                     const std::function<void(int64_t done)>& progress = {});

// Workers ForEachFrame uses for `threads` on a stream of that capacity.
int FrameWorkers(int threads, int capacity);
