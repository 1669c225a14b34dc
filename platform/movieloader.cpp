#include "platform/movieloader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/filenames.h"
#include "core/wholefile.h"
#include "platform/moviereader.h"
#include "platform/memory.h"

#include <QStringList>

namespace {
// "3, 5, 7" (the first 20 numbers, then how many more).
QString FrameNumberList(const std::vector<int>& frames) {
    QStringList parts;
    const size_t shown = std::min<size_t>(frames.size(), 20);
    for (size_t i = 0; i < shown; ++i) parts << QString::number(frames[i]);
    QString text = parts.join(QStringLiteral(", "));
    if (frames.size() > shown) text += QStringLiteral(" and %1 more").arg(frames.size() - shown);
    return text;
}
}  // namespace

bool LoadMovieFrames(const QString& fileName, LoadedMovie& out,
                     const std::function<void(int k, const ChannelPicture& g, const ChannelPicture& b)>& onFrame,
                     QString* error, bool keepBlue, const MovieInputOptions& options) {
    out = LoadedMovie();
    auto fail = [&](const QString& message) {
        if (error) *error = message;
        out = LoadedMovie();
        return false;
    };

    MovieReader source;
    QString message;
    // A name that is not valid UTF-8 is opened through a descriptor; messages name the movie.
    const NativePath native(fileName);
    if (!source.Open(native.Path(), &message, options)) return fail(native.Restore(message));
    // No output of the program may replace a movie it reads.
    ProtectInputFiles({fileName});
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
    // A frame that the file places but that could not be read keeps its number: a copy of the
    // frame before it stands in for it (of the first frame read, for frames lost at the start).
    std::vector<int> replaced;
    auto addCopyOf = [&](int from, bool standIn) -> bool {
        if (!addFrame()) return false;
        const size_t n = size_t(w) * size_t(h);
        std::memcpy(out.green.back().Plane(), out.green[size_t(from) - 1].Plane(), n);
        // Without kept blue pictures, the scratch one still holds the blue of the frame copied.
        if (keepBlue) std::memcpy(out.blue.back().Plane(), out.blue[size_t(from) - 1].Plane(), n);
        if (standIn) replaced.push_back(k);
        if (onFrame) onFrame(k, out.green.back(), blueOf(k));
        return true;
    };
    while (source.ReadFrame(&message)) {
        const int number = std::max(source.FrameNumber(), k + 1);
        if (k == 0 && number > 1) {
            // The frames before the first one read are lost: it stands in for them.
            if (!addFrame()) return fail(failure);
            source.SplitFrame(out.green.back().Plane(), blueOf(k).Plane());
            replaced.push_back(1);
            if (onFrame) onFrame(1, out.green.back(), blueOf(1));
            while (k < number)
                if (!addCopyOf(1, k + 1 < number)) return fail(failure);
            continue;
        }
        while (k + 1 < number)
            if (!addCopyOf(k, true)) return fail(failure);
        if (!addFrame()) return fail(failure);
        source.SplitFrame(out.green.back().Plane(), blueOf(k).Plane());
        if (onFrame) onFrame(k, out.green.back(), blueOf(k));
    }
    if (!message.isEmpty()) return fail(native.Restore(message));
    // Frames lost after the last one read.
    const std::vector<int>& lost = source.LostFrames();
    if (k > 0 && !lost.empty())
        while (k < lost.back())
            if (!addCopyOf(k, true)) return fail(failure);

    const std::vector<int>& concealed = source.ConcealedFrames();
    const int delivered = source.FramesRead();
    if ((!concealed.empty() || !lost.empty()) && delivered == int(concealed.size())) {
        std::vector<int> all = concealed;
        all.insert(all.end(), lost.begin(), lost.end());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        QString why;
        if (!source.LossReason().isEmpty()) why = QStringLiteral(" (%1)").arg(source.LossReason());
        return fail(QStringLiteral("Cannot load movie %1: none of its frames decoded cleanly (damaged: %2 %3)%4.")
                        .arg(fileName, all.size() == 1 ? QStringLiteral("frame") : QStringLiteral("frames"),
                             FrameNumberList(all), why));
    }
    if (k < 2)
        return fail(k == 0 ? QStringLiteral("Cannot load movie %1: it has no frames; Tarnix needs at least two frames.")
                                 .arg(fileName)
                           : QStringLiteral("Cannot load movie %1: it has only 1 frame; Tarnix needs at least two "
                                            "frames.")
                                 .arg(fileName));

    QStringList notes = source.ContainerNotes();
    const auto frames = [](const std::vector<int>& list) {
        return (list.size() == 1 ? QStringLiteral("Frame ") : QStringLiteral("Frames ")) + FrameNumberList(list);
    };
    if (!concealed.empty())
        notes << QStringLiteral("%1 of movie %2 did not decode cleanly (damaged or incomplete data); %3 may "
                                "hold errors the decoder concealed.")
                     .arg(frames(concealed), fileName,
                          concealed.size() == 1 ? QStringLiteral("its picture") : QStringLiteral("their pictures"));
    if (!replaced.empty()) {
        QString why;
        if (!source.LossReason().isEmpty()) why = QStringLiteral(" (%1)").arg(source.LossReason());
        const bool one = replaced.size() == 1;
        QString by = replaced.front() == 1 && one ? QStringLiteral("the first frame read")
                     : replaced.front() == 1      ? QStringLiteral("the frame before it (the first frame read for "
                                                                   "those at the start)")
                                                  : QStringLiteral("the frame before it");
        notes << QStringLiteral("%1 of movie %2 could not be read where the file places %3%4. %5 replaced by %6, "
                                "so every other frame keeps its number.")
                     .arg(frames(replaced), fileName, one ? QStringLiteral("it") : QStringLiteral("them"), why,
                          one ? QStringLiteral("It is") : QStringLiteral("Each is"), by);
    }
    out.damaged = !concealed.empty() || !replaced.empty();

    const int announced = source.HeaderFrameCount();
    if (announced > k) {
        notes << QStringLiteral("Movie %1 ends early: its header announces %2 frames, but only %3 could be "
                                "read. The %3 frames read are kept.")
                     .arg(fileName)
                     .arg(announced)
                     .arg(k);
        // Frames are missing from a file cut after writing.
        if (source.Truncated()) out.damaged = true;
    } else if (announced > 0 && announced < k) {
        notes << QStringLiteral("Movie %1: its header announces %2 frames, but the file holds %3. All of them "
                                "are read.")
                     .arg(fileName)
                     .arg(announced)
                     .arg(k);
    }
    if (source.EndedEarly()) {
        out.damaged = true;
        if (announced <= k)
            notes << QStringLiteral("Movie %1 ends early: its last frame is incomplete. The %2 frames read are "
                                    "kept.")
                         .arg(fileName)
                         .arg(k);
    }
    if (!out.damaged && !source.ContainerNotes().isEmpty())
        notes << QStringLiteral("All %1 frames of movie %2 are whole, so nothing is lost.").arg(k).arg(fileName);
    out.warning = notes.join(u'\n');
    out.inputMapping = native.Restore(source.InputMapping());
    out.inputReport = native.Restore(source.InputReport());
    return true;
}
