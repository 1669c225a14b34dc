/*
 * Runs nuclei detection over a 1-based frame range, spreading the frames across worker threads,
 * and records each frame's class counts and its nuclei votes. The vector overload checks the range
 * and frame sizes first, wraps the pictures in a MemoryFrameStream and hands off to the stream
 * overload. The stream overload gives each worker its own workspace and result, runs detection
 * outside any lock, and writes counts and votes under one shared mutex.
 */
#include "evaluation/framepass.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/parallel.h"
#include "detection/nuclei.h"
#include "evaluation/evalcore.h"

void DetectFramesAndVote(const std::vector<ChannelPicture>& blue, int32_t ud1, int32_t ud2, const NucleiThresholds& th,
                         std::vector<FrameClassCounts>& counts, std::vector<int32_t>& votes,
                         const std::function<void(int done)>& progress, int threads) {
    // Rejects an empty or reversed range and any range reaching past the vector; for example, ud1
    // = 3 and ud2 = 5 over 4 pictures throws.
    if (ud1 < 1 || ud2 < ud1 || static_cast<size_t>(ud2) > blue.size())
        throw std::invalid_argument("detection of frames " + std::to_string(ud1) + ".." + std::to_string(ud2) +
                                    " of a movie of " + std::to_string(blue.size()) + " frames");
    // Frame ud1 sets the size that every frame of the range must share.
    const ChannelPicture& first = blue[size_t(ud1) - 1];
    for (int32_t f = ud1; f <= ud2; ++f)
        if (blue[size_t(f) - 1].Width() != first.Width() || blue[size_t(f) - 1].Height() != first.Height())
            throw std::invalid_argument("frame " + std::to_string(f) + " differs in size from frame " +
                                        std::to_string(ud1));
    MemoryFrameStream frames(blue, &blue, ud1 - 1, ud2);
    DetectFramesAndVote(frames, first.Width(), first.Height(), ud1, ud2, th, counts, votes,
                        [&](int64_t done) {
                            // Adapts the 64-bit done count to the int callback, and calls nothing
                            // when no callback was given.
                            if (progress) progress(int(done));
                        },
                        threads);
}

int64_t DetectFramesAndVote(FrameStream& frames, int width, int height, int32_t ud1, int32_t ud2,
                            const NucleiThresholds& th, std::vector<FrameClassCounts>& counts,
                            std::vector<int32_t>& votes, const std::function<void(int64_t done)>& progress,
                            int threads, bool perPixelVotes) {
    // Only counts is cleared; votes keeps whatever the caller put in it and gets this range's
    // votes added.
    counts.clear();
    // Working memory per worker; the counts and votes are added under a lock, each frame's at once.
    const int workers = FrameWorkers(threads, frames.Capacity());
    // Slots are indexed by worker number w, so each worker reuses its own scratch space and result
    // from frame to frame.
    std::vector<NucleiWorkspace> spaces(static_cast<size_t>(workers));
    std::vector<NucleiResult> results(static_cast<size_t>(workers));
    std::mutex voteLock;
    return ForEachFrame(
        frames, workers,
        [&](const StreamFrame& f, int w) {
            const int32_t number = f.index + 1;
            if (number < ud1 || number > ud2) return;
            // A frame without a blue picture is detected on its green one.
            const ChannelPicture& blue = f.blue ? *f.blue : *f.green;
            if (blue.Width() != width || blue.Height() != height)
                throw std::invalid_argument("frame " + std::to_string(number) + " differs in size from frame " +
                                            std::to_string(ud1));
            NucleiResult& r = results[size_t(w)];
            DetectNuclei(blue, th, r, spaces[size_t(w)]);
            // The lock covers only storing the counts and adding the votes, not the detection.
            const std::lock_guard<std::mutex> lock(voteLock);
            const size_t i = size_t(number - ud1);
            // Frames can finish out of order, so counts grows to the highest slot reached. For
            // example, frame ud1 + 3 finishing first resizes it to 4, and the earlier slots are
            // filled when their frames arrive.
            if (counts.size() <= i) counts.resize(i + 1);
            counts[i] = {r.BlueCount, r.RedCount, r.YellowCount};
            AddVotes(r.NucList, votes, perPixelVotes);
        },
        progress);
}
