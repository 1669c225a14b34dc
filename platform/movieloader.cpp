#include "platform/movieloader.h"

#include <algorithm>
#include <new>

#include "core/filenames.h"
#include "platform/memory.h"
#include "platform/moviereader.h"
#include "platform/movieframes.h"

bool LoadMovieFrames(const QString& fileName, LoadedMovie& out,
                     const std::function<void(int k, const ChannelPicture& g, const ChannelPicture& b)>& onFrame,
                     QString* error, bool keepBlue, const MovieInputOptions& options) {
    out = LoadedMovie();
    auto fail = [&](const QString& message) {
        if (error) *error = message;
        out = LoadedMovie();
        return false;
    };

    MovieFrameSequence source;
    QString message;
    if (!source.Open(fileName, &message, options)) return fail(message);
    const int w = source.Width(), h = source.Height();
    out.width = w;
    out.height = h;

    // One frame costs its kept planes (and the bookkeeping of their pictures).
    const int planes = keepBlue ? 2 : 1;
    const int64_t frameBytes = planes * (int64_t(w) * h + int64_t(sizeof(ChannelPicture)) + 32);
    // The header's count is a hint only (it may claim billions): the lists grow as frames arrive.
    const size_t hint = static_cast<size_t>(std::clamp(source.HeaderFrameCount(), 0, 4096));
    out.green.reserve(hint);
    if (keepBlue) out.blue.reserve(hint);

    // The kept series share one arena; its blocks are taken as the frames need them.
    PlaneArena arena;
    ChannelPicture scratchBlue;  // the blue picture of the frame on hand when blue is not kept
    if (!keepBlue) scratchBlue = ChannelPicture(w, h);
    auto blueOf = [&](int k) -> ChannelPicture& { return keepBlue ? out.blue[size_t(k) - 1] : scratchBlue; };
    int k = 0;  // frames kept so far
    QString failure;
    // Room for the pictures of frame k + 1; false (with `failure`) when memory does not allow it.
    auto addFrame = [&]() -> bool {
        ++k;
        const int64_t available = AvailableMemoryBytes();
        if (available - frameBytes < kLoadingMemoryReserve) {
            failure = QStringLiteral("Cannot load movie %1: frame %2 (%3 x %4 pixels) does not fit into the memory "
                                     "left (%5 MB free, %6 MB kept in reserve).")
                          .arg(fileName)
                          .arg(k)
                          .arg(w)
                          .arg(h)
                          .arg(available >> 20)
                          .arg(kLoadingMemoryReserve >> 20);
            return false;
        }
        try {
            out.green.emplace_back(w, h, arena);
            if (keepBlue) out.blue.emplace_back(w, h, arena);
        } catch (const std::bad_alloc&) {
            failure = QStringLiteral("Cannot load movie %1: frame %2 (%3 x %4 pixels) does not fit into the memory "
                                     "left.")
                          .arg(fileName)
                          .arg(k)
                          .arg(w)
                          .arg(h);
            return false;
        }
        return true;
    };
    // Without kept blue pictures, two scratch ones take turns: the one before holds the blue of
    // the frame a lost frame is copied from.
    ChannelPicture otherBlue;
    if (!keepBlue) otherBlue = ChannelPicture(w, h);
    while (source.Advance(&message)) {
        if (!addFrame()) return fail(failure);
        if (!keepBlue) std::swap(scratchBlue, otherBlue);
        const uint8_t* prevGreen = k > 1 ? out.green[size_t(k) - 2].Plane() : nullptr;
        const uint8_t* prevBlue = k > 1 ? (keepBlue ? out.blue[size_t(k) - 2].Plane() : otherBlue.Plane()) : nullptr;
        source.Fill(out.green.back().Plane(), blueOf(k).Plane(), prevGreen, prevBlue);
        if (onFrame) onFrame(k, out.green.back(), blueOf(k));
    }
    if (!message.isEmpty()) return fail(message);
    if (!source.Finish(&out.warning, &out.damaged, &message)) return fail(message);
    out.inputMapping = source.InputMapping();
    out.inputReport = source.InputReport();
    return true;
}

QString SeriesMemoryProblem(const QString& fileName) {
    MovieReader reader;
    const NativePath native(fileName);
    if (!reader.Open(native.Path(), nullptr)) return QString();
    const int64_t frames = reader.HeaderFrameCount();
    const int64_t bytes = 2 * int64_t(reader.Width()) * reader.Height() * frames;
    const int64_t available = std::max<int64_t>(AvailableMemoryBytes() - kLoadingMemoryReserve, 0);
    if (frames <= 0 || bytes <= available) return QString();
    return QStringLiteral("Movie %1 is too large to open in a window: its %2 frames of %3 x %4 pixels need %5 MB of "
                          "memory, but only %6 MB are available. Evaluate it frame by frame without a window: "
                          "tarnix evaluate \"%1\"")
        .arg(fileName)
        .arg(frames)
        .arg(reader.Width())
        .arg(reader.Height())
        .arg((bytes + (1 << 20) - 1) >> 20)
        .arg(available >> 20);
}
