/*
 * Writes an uncompressed AVI through a QSaveFile. Open checks its arguments and builds the RIFF,
 * hdrl, strl and movi headers in memory, leaving placeholders for the counts. It checks that one
 * frame fits under the size limit, then opens the file and writes the headers. AddFrame appends
 * one '00db' chunk and records its offset from the 'movi' four-character code. Close writes the
 * idx1 index, seeks back to patch the RIFF size, both frame counts and the movi size, and commits.
 * Any failure goes through Impl::Fail, which keeps the first message, cancels the save file and
 * drops it, so every later call reports that message.
 */
#include "platform/avifile.h"

#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyFrame = 0x10;

class ByteWriter {
public:
    std::vector<uint8_t> bytes;
    size_t Pos() const { return bytes.size(); }
    // All values are written little-endian, lowest byte first, as RIFF requires.
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void FourCC(const char* c) { bytes.insert(bytes.end(), c, c + 4); }
    // Patch32 overwrites a placeholder that was written earlier by U32, once the size it stands
    // for is known.
    void Patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

QString SizeText(int64_t bytes) {
    // Exact multiples of 1 GB print as "1 GB" and the like; any other limit, such as a small one
    // set for a test, prints in bytes.
    if (bytes % (int64_t(1) << 30) == 0) return QStringLiteral("%1 GB").arg(bytes >> 30);
    return QStringLiteral("%1 bytes").arg(bytes);
}

}  // namespace

struct AviFileWriter::Impl {
    QString path;
    std::unique_ptr<QSaveFile> file;
    int width = 0, height = 0, bpp = 0;
    int64_t frameBytes = 0;
    int frames = 0;
    int64_t moviFourCC = 0;            // file offset of the 'movi' list type
    // These offsets count from the 'movi' four-character code, so the first frame of a 512 x 512 x
    // 32 file, whose headers are 246 bytes with 'movi' at 242, gets offset 4.
    std::vector<uint32_t> chunkOffsets;  // of every frame chunk, relative to moviFourCC
    QString failure;                    // the first error; set once the writer has given up
    // Offsets of the values known only at the end.
    size_t riffSizeAt = 4, totalFramesAt = 0, lengthAt = 0, moviSizeAt = 0;

    // Cancelling before the reset means QSaveFile discards its temporary file, and a file of the
    // same name that already exists stays untouched.
    bool Fail(const QString& reason, QString* error) {
        failure = QStringLiteral("Cannot write movie %1: %2").arg(path, reason);
        if (error) *error = failure;
        if (file) file->cancelWriting();
        file.reset();
        return false;
    }
    bool Write(const void* data, int64_t n, QString* error) {
        if (file->write(static_cast<const char*>(data), n) != n) return Fail(file->errorString(), error);
        return true;
    }
};

AviFileWriter::AviFileWriter() : d(std::make_unique<Impl>()) {}
AviFileWriter::~AviFileWriter() { Abandon(); }

bool AviFileWriter::IsOpen() const { return d->file != nullptr; }
int AviFileWriter::FrameCount() const { return d->frames; }
int64_t AviFileWriter::FrameBytes() const { return d->frameBytes; }

void AviFileWriter::Abandon() {
    if (d->file) d->file->cancelWriting();
    d->file.reset();
}

bool AviFileWriter::Open(const QString& path, int width, int height, int bitsPerPixel, uint32_t rate,
                         uint32_t scale, QString* error) {
    Abandon();
    // A fresh Impl clears the frame count, the offsets and any earlier failure from a previous
    // file.
    d = std::make_unique<Impl>();
    d->path = path;
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767)
        return d->Fail(QStringLiteral("the frame size %1 x %2 is not valid").arg(width).arg(height), error);
    if (bitsPerPixel != 24 && bitsPerPixel != 32)
        return d->Fail(QStringLiteral("%1 bits per pixel is not supported (only 24 and 32)").arg(bitsPerPixel),
                       error);
    if (rate == 0 || scale == 0) return d->Fail(QStringLiteral("the frame rate must be positive"), error);
    d->width = width;
    d->height = height;
    d->bpp = bitsPerPixel;
    // For 512 x 512 at 32 bits, a row is ((512*32+31)/32)*4 = 2048 bytes, and a frame is 2048*512
    // = 1048576 bytes.
    d->frameBytes = DibRowBytes(width, bitsPerPixel) * height;

    const uint32_t frameBytes = static_cast<uint32_t>(d->frameBytes);
    // At rate 15 and scale 1, this gives 66666.67 microseconds, which is stored as 66667. The rate
    // written next is 1048576 * 15 = 15728640 bytes per second, capped at the 32-bit maximum.
    const double usPerFrame = 1e6 * scale / rate;
    ByteWriter h;
    h.FourCC("RIFF");
    h.U32(0);  // file size - 8, patched at the end
    h.FourCC("AVI ");
    h.FourCC("LIST");
    const size_t hdrlSizeAt = h.Pos();
    h.U32(0);
    h.FourCC("hdrl");

    h.FourCC("avih");
    h.U32(56);
    h.U32(static_cast<uint32_t>(std::llround(usPerFrame)));  // microseconds per frame
    h.U32(static_cast<uint32_t>(std::min<double>(4294967295.0, double(frameBytes) * rate / scale)));
    h.U32(0);  // padding granularity
    h.U32(kAvifHasIndex);
    d->totalFramesAt = h.Pos();
    h.U32(0);  // total frames, patched
    h.U32(0);  // initial frames
    h.U32(1);  // streams
    // The suggested buffer holds one chunk, meaning its 8-byte head plus the frame.
    h.U32(frameBytes + 8);
    h.U32(static_cast<uint32_t>(width));
    h.U32(static_cast<uint32_t>(height));
    for (int i = 0; i < 4; ++i) h.U32(0);

    h.FourCC("LIST");
    const size_t strlSizeAt = h.Pos();
    h.U32(0);
    h.FourCC("strl");
    h.FourCC("strh");
    h.U32(56);
    h.FourCC("vids");
    h.FourCC("DIB ");
    h.U32(0);  // flags
    h.U16(0);  // priority
    h.U16(0);  // language
    h.U32(0);  // initial frames
    h.U32(scale);
    h.U32(rate);
    h.U32(0);  // start
    d->lengthAt = h.Pos();
    h.U32(0);  // length in frames, patched
    h.U32(frameBytes);
    h.U32(0xFFFFFFFFu);  // quality: the default
    h.U32(0);            // sample size: frames vary in principle
    h.U16(0);            // frame rectangle: left, top, right, bottom
    h.U16(0);
    h.U16(static_cast<uint16_t>(width));
    h.U16(static_cast<uint16_t>(height));

    h.FourCC("strf");  // BITMAPINFOHEADER
    h.U32(40);
    h.U32(40);
    h.U32(static_cast<uint32_t>(width));
    h.U32(static_cast<uint32_t>(height));  // positive: rows bottom first
    h.U16(1);
    h.U16(static_cast<uint16_t>(bitsPerPixel));
    h.U32(0);  // BI_RGB
    h.U32(frameBytes);
    for (int i = 0; i < 4; ++i) h.U32(0);

    static const char name[] = "Video Stream";  // with its terminating zero: 13 bytes
    h.FourCC("strn");
    h.U32(sizeof name);
    h.bytes.insert(h.bytes.end(), name, name + sizeof name);
    h.bytes.push_back(0);  // pad to an even length
    // Each LIST size counts the bytes after its own size field. strl and hdrl both end here, so
    // both sizes are patched from the same position.
    h.Patch32(strlSizeAt, static_cast<uint32_t>(h.Pos() - strlSizeAt - 4));
    h.Patch32(hdrlSizeAt, static_cast<uint32_t>(h.Pos() - hdrlSizeAt - 4));

    h.FourCC("LIST");
    d->moviSizeAt = h.Pos();
    h.U32(0);  // patched
    d->moviFourCC = static_cast<int64_t>(h.Pos());
    h.FourCC("movi");

    // Headers, one frame chunk and its index entry.
    if (static_cast<int64_t>(h.Pos()) + 8 + d->frameBytes + 8 + 16 > maxFileBytes_)
        return d->Fail(QStringLiteral("one frame of %1 x %2 pixels does not fit into an AVI file of at most %3")
                           .arg(width)
                           .arg(height)
                           .arg(SizeText(maxFileBytes_)),
                       error);

    d->file = std::make_unique<QSaveFile>(path);
    // On a failed open, the file is dropped before Fail is called, so cancelWriting is never
    // called on a file that never opened.
    if (!d->file->open(QIODevice::WriteOnly)) {
        const QString reason = d->file->errorString();
        d->file.reset();
        return d->Fail(reason, error);
    }
    // The headers are rewritten with the final counts at the end.
    d->failure.clear();
    std::vector<uint8_t> header = std::move(h.bytes);
    if (!d->Write(header.data(), static_cast<int64_t>(header.size()), error)) return false;
    return true;
}

bool AviFileWriter::AddFrame(const uint8_t* dibBits, QString* error) {
    if (!d->file) {
        if (error)
            *error = d->failure.isEmpty() ? QStringLiteral("Cannot write movie %1: it is not open").arg(d->path)
                                          : d->failure;
        return false;
    }
    const int64_t pos = d->file->pos();
    const int64_t chunk = 8 + d->frameBytes + (d->frameBytes & 1);
    // This reserves room for the idx1 head and one entry per frame, including this frame, so Close
    // can always add the index without passing the limit.
    const int64_t indexBytes = 8 + 16 * (static_cast<int64_t>(d->frames) + 1);
    if (pos + chunk + indexBytes > maxFileBytes_)
        return d->Fail(QStringLiteral("with frame %1 the file would pass %2, the largest plain AVI file Tarnix "
                                      "writes")
                           .arg(d->frames + 1)
                           .arg(SizeText(maxFileBytes_)),
                       error);
    uint8_t head[8] = {'0', '0', 'd', 'b', 0, 0, 0, 0};
    const uint32_t n = static_cast<uint32_t>(d->frameBytes);
    std::memcpy(head + 4, &n, 4);  // little-endian machine
    // Chunk data of odd length gets one zero byte of padding, because RIFF chunks start on even
    // offsets. The chunk size in the head still counts only the frame bytes.
    if (!d->Write(head, 8, error) || !d->Write(dibBits, d->frameBytes, error)) return false;
    if (d->frameBytes & 1) {
        const uint8_t pad = 0;
        if (!d->Write(&pad, 1, error)) return false;
    }
    // Offsets and the count are recorded only after the whole chunk was written, so a failed frame
    // never reaches the index.
    d->chunkOffsets.push_back(static_cast<uint32_t>(pos - d->moviFourCC));
    ++d->frames;
    return true;
}

bool AviFileWriter::Close(QString* error) {
    if (!d->file) {
        if (error)
            *error = d->failure.isEmpty() ? QStringLiteral("Cannot write movie %1: it is not open").arg(d->path)
                                          : d->failure;
        return false;
    }
    const int64_t moviEnd = d->file->pos();
    ByteWriter idx;
    idx.FourCC("idx1");
    // Each idx1 entry is 16 bytes: the chunk id, the keyframe flag, the offset from 'movi' and the
    // frame size.
    idx.U32(static_cast<uint32_t>(16 * d->chunkOffsets.size()));
    for (uint32_t offset : d->chunkOffsets) {
        idx.FourCC("00db");
        idx.U32(kAviifKeyFrame);
        idx.U32(offset);
        idx.U32(static_cast<uint32_t>(d->frameBytes));
    }
    if (!d->Write(idx.bytes.data(), static_cast<int64_t>(idx.bytes.size()), error)) return false;
    const int64_t fileEnd = d->file->pos();

    auto patch = [&](size_t at, uint32_t v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        return d->file->seek(static_cast<qint64>(at)) && d->file->write(reinterpret_cast<const char*>(b), 4) == 4;
    };
    const uint32_t frames = static_cast<uint32_t>(d->frames);
    // The RIFF size excludes its own 8-byte head. The movi size is counted from the 'movi' code to
    // the start of idx1. Both frame counts get the same value.
    if (!patch(d->riffSizeAt, static_cast<uint32_t>(fileEnd - 8)) || !patch(d->totalFramesAt, frames) ||
        !patch(d->lengthAt, frames) || !patch(d->moviSizeAt, static_cast<uint32_t>(moviEnd - d->moviFourCC)))
        return d->Fail(d->file->errorString(), error);
    // Only commit puts the file in place under its name. If commit fails, the file is dropped and
    // the reason is reported.
    if (!d->file->commit()) {
        const QString reason = d->file->errorString();
        d->file.reset();
        return d->Fail(reason, error);
    }
    d->file.reset();
    return true;
}
