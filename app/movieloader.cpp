/*
 * Loads every frame of a movie into memory and reports what went wrong on the way. MovieReader
 * decodes the frames one by one, and each frame is split into a green picture and, when asked, a
 * blue one, both drawn from one shared arena. Free memory is checked before each frame is added.
 * After the last frame, the reader's lists of concealed and lost frames, a cut file, a header
 * count that does not match and an early end become notes in out.warning. Too few frames, or none
 * decoded cleanly, turns into an error and an empty result.
 */
#include "app/movieloader.h"

#include <algorithm>
#include <new>

#include "core/filenames.h"
#include "core/wholefile.h"
#include "platform/moviereader.h"
#include "platform/memory.h"

#include <QStringList>

namespace {
// "3, 5, 7" (the first 20 numbers, then how many more).
QString FrameNumberList(const std::vector<int>& frames) {
    // With 25 frames, the first 20 numbers are joined and " and 5 more" is added after them.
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
                     QString* error, bool keepBlue) {
    // The result starts empty and fail empties it again, so a caller that gets false never holds
    // frames from a partial load.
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
    if (!source.Open(native.Path(), &message)) return fail(native.Restore(message));
    // No output of the program may replace a movie it reads.
    ProtectInputFiles({fileName});
    const int w = source.Width(), h = source.Height();
    out.width = w;
    out.height = h;

    // One frame costs its kept planes (and the bookkeeping of their pictures).
    const int planes = keepBlue ? 2 : 1;
    // Each kept plane counts as one byte per pixel plus the picture's own bookkeeping and 32
    // bytes. For 1920 x 1080 with blue kept, that is 2 * (2073600 + sizeof(ChannelPicture) + 32).
    const int64_t frameBytes = planes * (int64_t(w) * h + int64_t(sizeof(ChannelPicture)) + 32);
    // The header's count is a hint only (it may claim billions): the lists grow as frames arrive.
    const size_t hint = static_cast<size_t>(std::clamp(source.HeaderFrameCount(), 0, 4096));
    out.green.reserve(hint);
    if (keepBlue) out.blue.reserve(hint);

    // The kept series share one arena; its blocks are taken as the frames need them.
    PlaneArena arena;
    ChannelPicture scratchBlue;  // the blue picture of the frame on hand when blue is not kept
    if (!keepBlue) scratchBlue = ChannelPicture(w, h);
    int k = 0;
    // ReadFrame returns false both at the clean end and on an error; only an error leaves message
    // non-empty, which is tested after the loop.
    while (source.ReadFrame(&message)) {
        ++k;
        const int64_t available = AvailableMemoryBytes();
        // The frame is refused when taking it would leave less free memory than the reserve,
        // before anything is allocated for it.
        if (available - frameBytes < kLoadingMemoryReserve)
            return fail(QStringLiteral("Cannot load movie %1: frame %2 (%3 x %4 pixels) does not fit into the "
                                       "memory left (%5 MB free, %6 MB kept in reserve).")
                            .arg(fileName)
                            .arg(k)
                            .arg(w)
                            .arg(h)
                            .arg(available >> 20)
                            .arg(kLoadingMemoryReserve >> 20));
        // An allocation that fails in the arena or while the vectors grow ends the load with a
        // message instead of an exception.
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
        // When blue is not kept, scratchBlue is overwritten by every frame, so onFrame sees the
        // right blue plane only during its own call.
        source.SplitFrame(out.green.back().Plane(), blue.Plane());
        if (onFrame) onFrame(k, out.green.back(), blue);
    }
    if (!message.isEmpty()) return fail(native.Restore(message));

    const std::vector<int>& concealed = source.ConcealedFrames();
    const std::vector<int>& lost = source.LostFrames();
    // k counts the frames read, and concealed lists frames that were read, so equal sizes mean no
    // frame came out clean. When frames were lost and none were read, 0 == 0 also takes this path.
    if ((!concealed.empty() || !lost.empty()) && k == int(concealed.size())) {
        std::vector<int> all = concealed;
        all.insert(all.end(), lost.begin(), lost.end());
        std::sort(all.begin(), all.end());
        return fail(QStringLiteral("Cannot load movie %1: none of its frames decoded cleanly (damaged: %2 %3).")
                        .arg(fileName, all.size() == 1 ? QStringLiteral("frame") : QStringLiteral("frames"),
                             FrameNumberList(all)));
    }
    if (k < 2)
        return fail(k == 0 ? QStringLiteral("Cannot load movie %1: it has no frames; Tarnix needs at least two frames.")
                                 .arg(fileName)
                           : QStringLiteral("Cannot load movie %1: it has only 1 frame; Tarnix needs at least two "
                                            "frames.")
                                 .arg(fileName));

    QStringList notes;
    int64_t claimed = 0, fileBytes = 0;
    if (source.LooksCut(&claimed, &fileBytes))
        notes << QStringLiteral("Movie %1 looks cut: its chunks claim %2 bytes, but the file holds only %3 bytes.")
                     .arg(fileName)
                     .arg(claimed)
                     .arg(fileBytes);
    const auto frames = [](const std::vector<int>& list) {
        return (list.size() == 1 ? QStringLiteral("Frame ") : QStringLiteral("Frames ")) + FrameNumberList(list);
    };
    if (!concealed.empty())
        notes << QStringLiteral("%1 of movie %2 did not decode cleanly (damaged or incomplete data); %3 may "
                                "hold errors the decoder concealed.")
                     .arg(frames(concealed), fileName,
                          concealed.size() == 1 ? QStringLiteral("its picture") : QStringLiteral("their pictures"));
    if (!lost.empty())
        notes << QStringLiteral("%1 of movie %2 could not be decoded and %3 left out.")
                     .arg(frames(lost), fileName, lost.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    // Only the cut-file, concealed and lost notes mark the movie damaged; the header-count notes
    // added below do not.
    out.damaged = !notes.isEmpty();

    // Frames the file holds in whole chunks: those read and those that could not be decoded.
    const int held = k + int(lost.size());
    const int announced = source.HeaderFrameCount();
    if (announced > held)
        notes << QStringLiteral("Movie %1 ends early: its header announces %2 frames, but only %3 could be "
                                "read. The %3 frames read are kept.")
                     .arg(fileName)
                     .arg(announced)
                     .arg(k);
    else if (announced > 0 && announced < held)
        notes << QStringLiteral("Movie %1: its header announces %2 frames, but the file holds %3. All of them "
                                "are read.")
                     .arg(fileName)
                     .arg(announced)
                     .arg(held);
    if (source.EndedEarly()) {
        out.damaged = true;
        // When the header already announced more frames than were held, the "ends early" note
        // above covers it, so no second note is added.
        if (announced <= held)
            notes << QStringLiteral("Movie %1 ends early: its last frame is incomplete. The %2 frames read are "
                                    "kept.")
                         .arg(fileName)
                         .arg(k);
    }
    // The warning stays empty when there are no notes.
    out.warning = notes.join(u'\n');
    return true;
}
