#include "movie/moviesaver.h"

#include <memory>

#include "movie/avifrombitmaps.h"
#include "platform/jpeg.h"

bool SaveMovieClip(const MovieComposite& c, const ColorScheme& scheme, int start, int stop, int framesPerSecond,
                   const QString& path, const std::function<void(int done, int total)>& progress, QString* error) {
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (start > stop)
        return fail(QStringLiteral("No frames to save: Start %1 is after Stop %2. Nothing was written to %3.")
                        .arg(start)
                        .arg(stop)
                        .arg(path));
    if (start < 1 || stop > c.FrameCount())
        return fail(QStringLiteral("Frames %1 to %2 are not all in the movie, which has %3 frames. Nothing was "
                                   "written to %4.")
                        .arg(start)
                        .arg(stop)
                        .arg(c.FrameCount())
                        .arg(path));
    if (framesPerSecond < 1)
        return fail(QStringLiteral("The frame rate must be at least 1 per second. Nothing was written to %1.").arg(path));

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
    for (int b = start; b <= stop; ++b) {
        RenderClipFrame(c, b - 1, scheme, work);
        if (FAILED(writer->AppendNewFrame(work))) return writerFailure();
        if (progress) progress(b - start + 1, total);
    }
    if (FAILED(writer->CloseMovie())) return writerFailure();
    return true;
}

bool SaveMoviePicture(const MovieComposite& c, int frame, const ColorScheme& scheme, const QString& path, QString* error) {
    if (frame < 0 || frame >= c.FrameCount()) {
        if (error) *error = QStringLiteral("Frame %1 is not in the movie. Nothing was written to %2.").arg(frame + 1).arg(path);
        return false;
    }
    QImage picture;
    RenderMovieFrame(c, frame, scheme, picture);
    return WriteJpeg(picture, path, error);
}

QString ProposedPictureName(int frameNumber) { return QStringLiteral("FrameNo%1.jpg").arg(frameNumber); }
