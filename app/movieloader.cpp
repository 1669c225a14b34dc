#include "app/movieloader.h"

#include <algorithm>
#include <new>

#include "platform/moviereader.h"
#include "platform/memory.h"

bool LoadMovieFrames(const QString& fileName, LoadedMovie& out,
                     const std::function<void(int k, const ChannelPicture& g, const ChannelPicture& b)>& onFrame,
                     QString* error, bool keepBlue) {
    out = LoadedMovie();
    auto fail = [&](const QString& message) {
        if (error) *error = message;
        out = LoadedMovie();
        return false;
    };

    MovieReader source;
    QString message;
    if (!source.Open(fileName, &message)) return fail(message);
    const int w = source.Width(), h = source.Height();
    out.width = w;
    out.height = h;

    // One frame costs its kept planes (and the bookkeeping of their pictures).
    const int planes = keepBlue ? 2 : 1;
    const int64_t frameBytes = planes * (int64_t(w) * h + int64_t(sizeof(ChannelPicture)) + 32);
    size_t expectedFrames = 0;
    if (source.HeaderFrameCount() > 0) {
        // A header may lie; never reserve more than memory could hold anyway.
        const int64_t fit = std::max<int64_t>(0, AvailableMemoryBytes() - kLoadingMemoryReserve) / frameBytes;
        expectedFrames = static_cast<size_t>(std::min<int64_t>(source.HeaderFrameCount(), fit + 1));
        out.green.reserve(expectedFrames);
        if (keepBlue) out.blue.reserve(expectedFrames);
    }

    // The kept series share one arena sized for the frames the header announces.
    PlaneArena arena(size_t(planes) * expectedFrames * ((size_t(w) * h + 63) / 64 * 64));
    ChannelPicture scratchBlue;  // the blue picture of the frame on hand when blue is not kept
    if (!keepBlue) scratchBlue = ChannelPicture(w, h);
    int k = 0;
    while (source.ReadFrame(&message)) {
        ++k;
        const int64_t available = AvailableMemoryBytes();
        if (available - frameBytes < kLoadingMemoryReserve)
            return fail(QStringLiteral("Cannot load movie %1: frame %2 (%3 x %4 pixels) does not fit into the "
                                       "memory left (%5 MB free, %6 MB kept in reserve).")
                            .arg(fileName)
                            .arg(k)
                            .arg(w)
                            .arg(h)
                            .arg(available >> 20)
                            .arg(kLoadingMemoryReserve >> 20));
        try {
            out.green.emplace_back(w, h, arena);
            if (keepBlue) out.blue.emplace_back(w, h, arena);
        } catch (const std::bad_alloc&) {
            return fail(QStringLiteral("Cannot load movie %1: frame %2 (%3 x %4 pixels) does not fit into the "
                                       "memory left.")
                            .arg(fileName)
                            .arg(k)
                            .arg(w)
                            .arg(h));
        }
        ChannelPicture& blue = keepBlue ? out.blue.back() : scratchBlue;
        source.SplitFrame(out.green.back().Plane(), blue.Plane());
        if (onFrame) onFrame(k, out.green.back(), blue);
    }
    if (!message.isEmpty()) return fail(message);

    if (k < 2)
        return fail(k == 0 ? QStringLiteral("Cannot load movie %1: it has no frames; Tarnix needs at least two frames.")
                                 .arg(fileName)
                           : QStringLiteral("Cannot load movie %1: it has only 1 frame; Tarnix needs at least two "
                                            "frames.")
                                 .arg(fileName));
    const int announced = source.HeaderFrameCount();
    if (announced > k)
        out.warning = QStringLiteral("Movie %1 ends early: its header announces %2 frames, but only %3 could be "
                                     "read. The %3 frames read are kept.")
                          .arg(fileName)
                          .arg(announced)
                          .arg(k);
    else if (source.EndedEarly())
        out.warning = QStringLiteral("Movie %1 ends early: its last frame is incomplete. The %2 frames read are "
                                     "kept.")
                          .arg(fileName)
                          .arg(k);
    return true;
}
