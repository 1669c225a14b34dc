// The FFmpeg frame source as a loadable module: the program loads FFmpeg only for movies that
// need it.
#include "platform/framesource.h"
#include "platform/moviereader.h"

namespace {
// Adapts FrameSource to the MovieDecoder interface: each override forwards unchanged to the one
// FrameSource member, so results, errors and damage lists are exactly those of FrameSource.
class FfmpegDecoder final : public MovieDecoder {
public:
    bool Open(const QString& fileName, QString* error) override { return s_.Open(fileName, error); }
    int Width() const override { return s_.Width(); }
    int Height() const override { return s_.Height(); }
    int HeaderFrameCount() const override { return s_.HeaderFrameCount(); }
    int64_t MostFrames() const override { return s_.MostFrames(); }
    bool ReadFrame(QString* error) override { return s_.ReadFrame(error); }
    // Splits only the frame held by the last successful ReadFrame and does nothing otherwise;
    // green and blue must each hold Width() * Height() bytes.
    void SplitFrame(uint8_t* green, uint8_t* blue) override { s_.SplitFrame(green, blue); }
    int FramesRead() const override { return s_.FramesRead(); }
    int FrameNumber() const override { return s_.FrameNumber(); }
    bool EndedEarly() const override { return s_.EndedEarly(); }
    const std::vector<int>& ConcealedFrames() const override { return s_.ConcealedFrames(); }
    const std::vector<int>& LostFrames() const override { return s_.LostFrames(); }
    const QString& LossReason() const override { return s_.LossReason(); }
    bool Truncated() const override { return s_.Truncated(); }
    const QStringList& ContainerNotes() const override { return s_.ContainerNotes(); }

private:
    FrameSource s_;
};
}  // namespace

// Exported with C linkage so the loader can find it by this unmangled name; the caller owns the
// returned decoder.
extern "C" __attribute__((visibility("default"))) MovieDecoder* TarnixCreateFfmpegDecoder() {
    return new FfmpegDecoder;
}
