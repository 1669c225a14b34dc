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
    if (ud1 < 1 || ud2 < ud1 || static_cast<size_t>(ud2) > blue.size())
        throw std::invalid_argument("detection of frames " + std::to_string(ud1) + ".." + std::to_string(ud2) +
                                    " of a movie of " + std::to_string(blue.size()) + " frames");
    const ChannelPicture& first = blue[size_t(ud1) - 1];
    for (int32_t f = ud1; f <= ud2; ++f)
        if (blue[size_t(f) - 1].Width() != first.Width() || blue[size_t(f) - 1].Height() != first.Height())
            throw std::invalid_argument("frame " + std::to_string(f) + " differs in size from frame " +
                                        std::to_string(ud1));
    const size_t n = size_t(ud2 - ud1 + 1);
    counts.assign(n, FrameClassCounts{});

    // Working memory per worker; the votes are added under a lock, each frame's at once.
    if (threads <= 0) threads = DefaultThreadCount();
    const size_t workers = std::min(size_t(threads), n);
    std::vector<NucleiWorkspace> spaces(workers);
    std::vector<NucleiResult> results(workers);
    std::mutex voteLock;
    ParallelFor(
        n, int(workers),
        [&](size_t i, int w) {
            NucleiResult& r = results[size_t(w)];
            DetectNuclei(blue[size_t(ud1) - 1 + i], th, r, spaces[size_t(w)]);
            counts[i] = {r.BlueCount, r.RedCount, r.YellowCount};
            const std::lock_guard<std::mutex> lock(voteLock);
            AddVotes(r.NucList, votes);
        },
        [&](size_t done) {
            if (progress) progress(int(done));
        });
}
