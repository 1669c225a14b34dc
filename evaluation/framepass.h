// The per-frame pass of an evaluation spread over the cores: the detection of every frame of the
// range on one byte per pixel, the class counts of each frame and the votes of its nuclei.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/channelpicture.h"
#include "core/framestream.h"
#include "core/thresholds.h"

struct FrameClassCounts {
    int32_t blue = 0, red = 0, yellow = 0;
};

// Detects frames ud1..ud2 (1-based; blue[f - 1] is frame f) with th (DetectNuclei); counts gets
// one entry per frame of the range (index f - ud1) and each frame's nuclei vote into votes
// (AddVotes: size it to the byte image length + 1). The votes are integer sums, so the results
// are identical to detecting the frames one by one in order. progress(done) runs on the calling
// thread as frames complete, for done = 1, 2, ..., ud2 - ud1 + 1 in turn. threads <= 0: one worker
// per core; 1: in order on the calling thread. Throws std::invalid_argument for a range outside
// blue or a frame of another size than frame ud1, std::out_of_range when votes is too short.
void DetectFramesAndVote(const std::vector<ChannelPicture>& blue, int32_t ud1, int32_t ud2, const NucleiThresholds& th,
                         std::vector<FrameClassCounts>& counts, std::vector<int32_t>& votes,
                         const std::function<void(int done)>& progress = {}, int threads = 0);

// The same on the frames of a stream: frames whose number (index + 1) lies in ud1..ud2 are
// detected (ud2 may lie past the stream's end: the range then ends with it), the others are only
// passed over. counts gets one entry per frame detected (index f - ud1), each a width x height
// picture (blue pictures of another size throw std::invalid_argument). progress(done) counts the
// frames of the stream. perPixelVotes: votes indexed by pixel (AddVotes). Returns the frames the
// stream handed out.
int64_t DetectFramesAndVote(FrameStream& frames, int width, int height, int32_t ud1, int32_t ud2,
                            const NucleiThresholds& th, std::vector<FrameClassCounts>& counts,
                            std::vector<int32_t>& votes, const std::function<void(int64_t done)>& progress = {},
                            int threads = 0, bool perPixelVotes = false);
