/*
 * Writes what the movie window shows to disk. The composite overload wraps the green and blue
 * planes in a MemoryFrameStream and delegates to the stream overload. The stream overload checks
 * the range and the rate before any writer exists, then reads frames in order. Frames before Start
 * are released unrendered; each frame from Start to Stop is rendered into one reused picture,
 * appended and reported to progress. A stream that ends early fails with the same message as a bad
 * range. SaveMoviePicture renders one frame into a fresh image and writes it as a JPEG.
 */
#include "movie/moviesaver.h"

#include <memory>

#include "movie/avifrombitmaps.h"
#include "formats/jpeg.h"

bool SaveMovieClip(const MovieComposite& c, const ColorScheme& scheme, int start, int stop, int framesPerSecond,
                   const QString& path, const std::function<void(int done, int total)>& progress, QString* error) {
    MemoryFrameStream frames(c.green, &c.blue);
    return SaveMovieClip(frames, c.FrameCount(), c.Tb, c.Tg, scheme, start, stop, framesPerSecond, path, progress, error);
}

bool SaveMovieClip(FrameStream& frames, int frameCount, const tt& Tb, const tt& Tg, const ColorScheme& scheme,
                   int start, int stop, int framesPerSecond, const QString& path,
                   const std::function<void(int done, int total)>& progress, QString* error) {
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (start > stop)
        return fail(QStringLiteral("No frames to save: Start %1 is after Stop %2. Nothing was written to %3.")
                        .arg(start)
                        .arg(stop)
                        .arg(path));
    auto outside = [&] {
        return fail(QStringLiteral("Frames %1 to %2 are not all in the movie, which has %3 frames. Nothing was "
                                   "written to %4.")
                        .arg(start)
                        .arg(stop)
                        .arg(frameCount)
                        .arg(path));
    };
    // These checks come before the writer is created, so a bad range or rate leaves no file at
    // all.
    if (start < 1 || stop > frameCount) return outside();
    if (framesPerSecond < 1)
        return fail(QStringLiteral("The frame rate must be at least 1 per second. Nothing was written to %1.").arg(path));

    // The work picture is filled black once, before the loop, and every frame is rendered into
    // that same picture.
    QImage work(kClipFrameSize, kClipFrameSize, QImage::Format_RGB32);
    work.fill(0xFF000000u);
    std::unique_ptr<TAviFromBitmaps> writer(TAviFromBitmaps::CreateAviFile(
        nullptr, path, mmioFOURCC('D', 'I', 'B', ' '), static_cast<uint32_t>(framesPerSecond), 1));
    const int total = stop - start + 1;
    auto writerFailure = [&] {
        QString text = QStringLiteral("%1: %2").arg(writer->GetLastErrorMessage(), path);
        if (!writer->GetLastErrorDetail().isEmpty()) text += "\n" + writer->GetLastErrorDetail();
        return fail(text);
    };
    // Each frame of the range as the stream hands it out, shown as a composite of one frame.
    MovieComposite one;
    one.Tb = Tb;
    one.Tg = Tg;
    one.green.resize(1);
    one.blue.resize(1);
    // b is the 1-based number of the last frame read. Reading stops once frame stop has been read.
    int b = 0;
    StreamFrame f;
    while (b < stop && frames.Next(f)) {
        b = f.index + 1;
        if (b >= start) {
            one.green[0] = f.green->Share();
            // A frame without a blue picture gets a blank channel of the green picture's size.
            one.blue[0] = f.blue ? f.blue->Share() : ChannelPicture(f.green->Width(), f.green->Height());
            RenderClipFrame(one, 0, scheme, work);
        }
        // Each frame is released after rendering, whether or not it was used. Frames before start
        // are then skipped before anything is appended.
        frames.Release(f);
        if (b < start) continue;
        if (FAILED(writer->AppendNewFrame(work))) return writerFailure();
        // With start 3, reading frame 5 reports 3 done of total.
        if (progress) progress(b - start + 1, total);
    }
    // If the stream ends before frame stop, the result is the same out-of-range failure.
    if (b < stop) return outside();
    if (FAILED(writer->CloseMovie())) return writerFailure();
    return true;
}

bool SaveMoviePicture(const MovieComposite& c, int frame, const ColorScheme& scheme, const QString& path, QString* error) {
    // frame is 0-based, but the message names it 1-based, as the window's label does.
    if (frame < 0 || frame >= c.FrameCount()) {
        if (error) *error = QStringLiteral("Frame %1 is not in the movie. Nothing was written to %2.").arg(frame + 1).arg(path);
        return false;
    }
    QImage picture;
    RenderMovieFrame(c, frame, scheme, picture);
    return WriteJpeg(picture, path, error);
}

QString ProposedPictureName(int frameNumber) { return QStringLiteral("FrameNo%1.jpg").arg(frameNumber); }
