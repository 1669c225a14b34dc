/*
 * Writes an AVI file holding one uncompressed 24- or 32-bit video stream, and when a RIFF part
 * would grow past riffLimit it goes on in further 'AVIX' parts with OpenDML indexes. The calls
 * must come in the order Create, CreateStream, SetFormat, then WriteSample once per frame, then
 * Close (Open does the first three); Impl's stage enforces this order. SetFormat writes the whole
 * header with zero sizes and reserved 'JUNK' space. Each frame is appended as a '00db' chunk and
 * its offset recorded, EndPart writes a part's indexes and patches its sizes, and Close patches
 * the frame counts. Any failure discards the file through Fail.
 */
#include "formats/avifile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/filenames.h"
#include "core/wholefile.h"

namespace {

// Flag in 'avih' saying an 'idx1' index is present; the same bit in an 'idx1' entry marks a key
// frame.
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyFrame = 0x10;
// Index types of an OpenDML index: 'indx' lists the parts' indexes, each 'ix00' lists frame
// chunks.
constexpr uint8_t kIndexOfIndexes = 0x00;
constexpr uint8_t kIndexOfChunks = 0x01;
// Data bytes of 'dmlh'; only its first four (the total frame count) are ever set, the rest stay
// zero.
constexpr uint32_t kDmlhBytes = 248;
// Chunk id of every frame: stream 00, uncompressed DIB.
constexpr uint32_t kFrameChunkId = MakeFourCC('0', '0', 'd', 'b');

// Bytes of the 'ix00' chunk and of the 'idx1' chunk for n frames, chunk headers included.
constexpr int64_t StandardIndexBytes(int64_t n) { return 8 + 24 + 8 * n; }
// Each 'idx1' entry takes 16 bytes. For 3 frames both indexes come to 56 bytes: 8 + 24 + 24 and 8
// + 48.
constexpr int64_t OldIndexBytes(int64_t n) { return 8 + 16 * n; }
// One 16-byte entry is reserved for each possible part, so the reserved space never has to grow
// after the header is written.
constexpr int64_t SuperIndexBytes() { return 8 + 24 + 16 * int64_t(AviFileWriter::kMaxRiffParts); }

// Builds chunks in memory, little-endian as RIFF requires; Patch32 overwrites four bytes that must
// already exist.
class ByteWriter {
public:
    std::vector<uint8_t> bytes;
    size_t Pos() const { return bytes.size(); }
    void U64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U8(uint8_t v) { bytes.push_back(v); }
    void FourCC(const char* c) { bytes.insert(bytes.end(), c, c + 4); }
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void Patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// Whole multiples of 2^30 read as GB, e.g. 1 << 30 gives "1 GB" and 1000 gives "1000 bytes".
QString SizeText(int64_t bytes) {
    if (bytes % (int64_t(1) << 30) == 0) return QStringLiteral("%1 GB").arg(bytes >> 30);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// The 'strh' frame rectangle holds each value in 16 signed bits.
bool Fits16(int32_t v) { return v >= -32768 && v <= 32767; }

}  // namespace

// The stage runs Nothing, Created, Streamed, Writing, and returns to Nothing after Close or any
// failure.
struct AviFileWriter::Impl {
    enum Stage { Nothing, Created, Streamed, Writing } stage = Nothing;
    QString path;
    std::unique_ptr<WholeFile> file;
    QString failure;  // the first error; set once the writer has given up
    AviStreamInfo info;
    AviBitmapInfoHeader format;
    int64_t frameBytes = 0;
    // Copied from riffLimit_ at Create, so later changes to it do not affect a file already being
    // written.
    int64_t riffLimit = kRiffLimit;

    int64_t pos = 0;          // bytes written so far = the file's end
    int64_t riffStart = 0;    // offset of the current part's 'RIFF'
    int64_t moviFourCC = 0;   // offset of the current part's 'movi' list type
    struct Chunk {
        uint32_t offset;  // of the chunk header, from moviFourCC of its part
        uint32_t size;    // data bytes
    };
    std::vector<Chunk> partChunks;  // frames of the current part
    struct Part {
        uint64_t indexAt;  // offset of its 'ix00'
        uint32_t indexBytes, frames;
    };
    std::vector<Part> parts;  // the parts completed so far
    // firstPartFrames goes into 'avih'; frames, which counts every part, goes into 'strh' and
    // 'dmlh'.
    int64_t frames = 0, firstPartFrames = 0;
    // Offsets of the values known only at the end.
    int64_t totalFramesAt = 0, lengthAt = 0, superIndexAt = 0, odmlAt = 0, dmlhAt = 0;

    // Records the error, discards the partly written file and resets the stage. It returns false
    // so callers can return its result directly.
    bool Fail(const QString& reason, QString* error) {
        failure = QStringLiteral("Cannot write movie %1: %2").arg(DisplayFileName(path), reason);
        if (error) *error = failure;
        if (file) file->Discard();
        file.reset();
        stage = Nothing;
        return false;
    }
    // Returns true when the call must be rejected. The reported text prefers the stored failure,
    // so a later call repeats why the writer gave up.
    bool Refuse(Stage needed, QString* error) {
        if (stage == needed && file) return false;
        if (error)
            *error = !failure.isEmpty() ? failure
                     : stage == Nothing ? QStringLiteral("Cannot write movie %1: it is not open").arg(path)
                                        : QStringLiteral("Cannot write movie %1: the steps came out of order").arg(path);
        return true;
    }
    // pos always equals the file's end, so index offsets are taken from it.
    bool Put(const void* data, int64_t n, QString* error) {
        QString reason;
        if (!file->Write(data, n, &reason)) return Fail(reason, error);
        pos += n;
        return true;
    }
    bool Put(const ByteWriter& w, QString* error) {
        return Put(w.bytes.data(), static_cast<int64_t>(w.bytes.size()), error);
    }
    // Overwrites bytes written before and returns to the end.
    bool PatchAt(int64_t at, const void* data, int64_t n, QString* error) {
        QString reason;
        if (!file->WriteAt(at, data, n, &reason)) return Fail(reason, error);
        return true;
    }
    bool Patch32(int64_t at, uint32_t v, QString* error) {
        uint8_t b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
        return PatchAt(at, b, 4, error);
    }

    // Size the current part would have with one more frame chunk of `chunk` bytes and its indexes.
    int64_t PartBytesWith(int64_t chunk) const {
        // n already counts the new chunk, and the first part also reserves its 'idx1'. Example:
        // riffStart 0, pos 10000, a 108-byte chunk and no chunks yet gives 10000 + 108 + 40 + 24 =
        // 10172.
        const int64_t n = static_cast<int64_t>(partChunks.size()) + 1;
        return pos + chunk - riffStart + StandardIndexBytes(n) + (parts.empty() ? OldIndexBytes(n) : 0);
    }
    // Closes the current part: its standard index ends the 'movi' list when the file has more
    // than one part, the first part gets 'idx1'.
    bool EndPart(bool standardIndex, QString* error);
    bool StartExtensionPart(QString* error);
};

AviFileWriter::AviFileWriter() : d(std::make_unique<Impl>()) {}
// An unclosed file is discarded, never left half written.
AviFileWriter::~AviFileWriter() { Abandon(); }

bool AviFileWriter::IsOpen() const { return d->file != nullptr; }
int AviFileWriter::FrameCount() const { return static_cast<int>(d->frames); }
// The part still being written counts alongside the completed ones.
int AviFileWriter::RiffCount() const {
    return static_cast<int>(d->parts.size()) + (d->stage == Impl::Writing ? 1 : 0);
}
int64_t AviFileWriter::FrameBytes() const { return d->frameBytes; }
QString AviFileWriter::Path() const { return d->path; }

void AviFileWriter::Abandon() {
    if (d->file) d->file->Discard();
    d->file.reset();
    d->stage = Impl::Nothing;
}

// A fresh Impl leaves nothing of an earlier file behind, including its failure text.
bool AviFileWriter::Create(const QString& path, QString* error) {
    Abandon();
    d = std::make_unique<Impl>();
    d->path = path;
    d->riffLimit = riffLimit_;
    d->file = std::make_unique<WholeFile>(path);
    if (QString reason; !d->file->Open(&reason)) {
        d->file.reset();
        return d->Fail(reason, error);
    }
    d->stage = Impl::Created;
    return true;
}

// Only checks and stores the stream; nothing reaches the file before SetFormat.
bool AviFileWriter::CreateStream(const AviStreamInfo& info, QString* error) {
    if (d->Refuse(Impl::Created, error)) return false;
    if (info.fccType != kStreamTypeVideo) return d->Fail(QStringLiteral("only a video stream can be written"), error);
    if (info.dwRate == 0 || info.dwScale == 0) return d->Fail(QStringLiteral("the frame rate must be positive"), error);
    for (int32_t v : info.rcFrame)
        if (!Fits16(v)) return d->Fail(QStringLiteral("the frame rectangle does not fit the stream header"), error);
    d->info = info;
    d->stage = Impl::Streamed;
    return true;
}

bool AviFileWriter::SetFormat(const AviBitmapInfoHeader& format, QString* error) {
    if (d->Refuse(Impl::Streamed, error)) return false;
    const int w = format.biWidth, h = format.biHeight, bpp = format.biBitCount;
    if (w <= 0 || h <= 0 || w > 32767 || h > 32767)
        return d->Fail(QStringLiteral("the frame size %1 x %2 is not valid").arg(w).arg(h), error);
    if (bpp != 24 && bpp != 32)
        return d->Fail(QStringLiteral("%1 bits per pixel is not supported (only 24 and 32)").arg(bpp), error);
    if (format.biSize != 40 || format.biPlanes != 1 || format.biCompression != 0)
        return d->Fail(QStringLiteral("only uncompressed (BI_RGB) frames of one plane can be written"), error);
    d->format = format;
    d->frameBytes = DibRowBytes(w, bpp) * h;
    const AviStreamInfo& s = d->info;
    // E.g. rate 25 and scale 1 gives 40000 microseconds.
    const double usPerFrame = 1e6 * s.dwScale / s.dwRate;

    ByteWriter hd;
    hd.FourCC("RIFF");
    hd.U32(0);  // patched when the part ends
    hd.FourCC("AVI ");
    hd.FourCC("LIST");
    const size_t hdrlSizeAt = hd.Pos();
    hd.U32(0);
    hd.FourCC("hdrl");

    hd.FourCC("avih");
    hd.U32(56);
    hd.U32(static_cast<uint32_t>(std::min(4294967295.0, std::round(usPerFrame))));  // microseconds per frame
    // Maximum bytes per second: one frame per frame period, clamped to 32 bits.
    hd.U32(static_cast<uint32_t>(std::min(4294967295.0, double(d->frameBytes) * s.dwRate / s.dwScale)));
    hd.U32(0);  // padding granularity
    hd.U32(kAvifHasIndex);
    // Offsets taken from hd are file offsets, because the header starts at byte 0.
    d->totalFramesAt = static_cast<int64_t>(hd.Pos());
    hd.U32(0);  // frames of the first part, patched
    hd.U32(0);  // initial frames
    hd.U32(1);  // streams
    // Suggested buffer: one frame plus its 8-byte chunk header.
    hd.U32(static_cast<uint32_t>(std::min<int64_t>(d->frameBytes + 8, 0xFFFFFFFFll)));
    hd.U32(static_cast<uint32_t>(w));
    hd.U32(static_cast<uint32_t>(h));
    hd.Zeros(16);

    hd.FourCC("LIST");
    const size_t strlSizeAt = hd.Pos();
    hd.U32(0);
    hd.FourCC("strl");
    hd.FourCC("strh");
    hd.U32(56);
    hd.U32(s.fccType);
    hd.U32(s.fccHandler);
    hd.U32(0);  // flags
    hd.U16(0);  // priority
    hd.U16(0);  // language
    hd.U32(0);  // initial frames
    hd.U32(s.dwScale);
    hd.U32(s.dwRate);
    hd.U32(0);  // start
    d->lengthAt = static_cast<int64_t>(hd.Pos());
    hd.U32(0);  // length in frames, patched
    hd.U32(s.dwSuggestedBufferSize);
    hd.U32(s.dwQuality);
    hd.U32(0);  // sample size: one frame per chunk
    for (int32_t v : s.rcFrame) hd.U16(static_cast<uint16_t>(static_cast<int16_t>(v)));

    hd.FourCC("strf");
    hd.U32(40);
    hd.U32(format.biSize);
    hd.U32(static_cast<uint32_t>(format.biWidth));
    hd.U32(static_cast<uint32_t>(format.biHeight));
    hd.U16(format.biPlanes);
    hd.U16(format.biBitCount);
    hd.U32(format.biCompression);
    hd.U32(format.biSizeImage);
    hd.U32(static_cast<uint32_t>(format.biXPelsPerMeter));
    hd.U32(static_cast<uint32_t>(format.biYPelsPerMeter));
    hd.U32(format.biClrUsed);
    hd.U32(format.biClrImportant);

    // Room for the super index: a 'JUNK' chunk that becomes 'indx' when the clip needs a second part.
    // A clip of one part stays a plain AVI (as FFmpeg writes them too).
    d->superIndexAt = static_cast<int64_t>(hd.Pos());
    hd.FourCC("JUNK");
    hd.U32(static_cast<uint32_t>(SuperIndexBytes() - 8));
    hd.Zeros(static_cast<size_t>(SuperIndexBytes() - 8));

    // strnlen lets the name fill the array without a terminating zero.
    const size_t nameLength = strnlen(s.szName, sizeof s.szName);
    if (nameLength > 0) {
        hd.FourCC("strn");
        hd.U32(static_cast<uint32_t>(nameLength + 1));  // with its terminating zero
        hd.bytes.insert(hd.bytes.end(), s.szName, s.szName + nameLength);
        hd.U8(0);
        if ((nameLength + 1) & 1) hd.U8(0);  // chunks have an even length
    }
    // The size counts from after the size field, so it covers strh, strf, the reserved chunk and
    // strn.
    hd.Patch32(strlSizeAt, static_cast<uint32_t>(hd.Pos() - strlSizeAt - 4));

    // As 'JUNK', readers skip this list. Its size field is already right, so Close only has to
    // replace the four id bytes with 'LIST'.
    d->odmlAt = static_cast<int64_t>(hd.Pos());
    hd.FourCC("JUNK");  // becomes the 'odml' list with a second part
    const size_t odmlSizeAt = hd.Pos();
    hd.U32(0);
    hd.FourCC("odml");
    hd.FourCC("dmlh");
    hd.U32(kDmlhBytes);
    d->dmlhAt = static_cast<int64_t>(hd.Pos());
    hd.Zeros(kDmlhBytes);  // total frames first, patched
    hd.Patch32(odmlSizeAt, static_cast<uint32_t>(hd.Pos() - odmlSizeAt - 4));
    // hdrl ends after the odml list, so its size includes it.
    hd.Patch32(hdrlSizeAt, static_cast<uint32_t>(hd.Pos() - hdrlSizeAt - 4));

    hd.FourCC("LIST");
    hd.U32(0);  // patched when the part ends
    // Chunk offsets in both 'idx1' and 'ix00' are measured from this 'movi' type.
    d->moviFourCC = static_cast<int64_t>(hd.Pos());
    hd.FourCC("movi");

    d->riffStart = 0;
    d->pos = 0;
    // Even the first frame, with both of its indexes, must fit into one part; otherwise nothing is
    // written at all.
    if (static_cast<int64_t>(hd.Pos()) + 8 + d->frameBytes + StandardIndexBytes(1) + OldIndexBytes(1) > d->riffLimit)
        return d->Fail(QStringLiteral("one frame of %1 x %2 pixels does not fit into an AVI part of at most %3")
                           .arg(w)
                           .arg(h)
                           .arg(SizeText(d->riffLimit)),
                       error);
    if (!d->Put(hd, error)) return false;
    d->stage = Impl::Writing;
    return true;
}

bool AviFileWriter::Open(const QString& path, int width, int height, int bitsPerPixel, uint32_t rate,
                         uint32_t scale, QString* error) {
    AviStreamInfo info;
    info.dwRate = rate;
    info.dwScale = scale;
    // Computed even from invalid sizes, with negative ones taken as 0 and the result clamped to 32
    // bits.
    info.dwSuggestedBufferSize = static_cast<uint32_t>(
        std::clamp<int64_t>(DibRowBytes(std::max(width, 0), bitsPerPixel) * std::max(height, 0), 0, 0xFFFFFFFFll));
    info.rcFrame[2] = width;
    info.rcFrame[3] = height;
    std::strcpy(info.szName, "Video Stream");
    AviBitmapInfoHeader format;
    format.biWidth = width;
    format.biHeight = height;
    format.biBitCount = static_cast<uint16_t>(std::clamp(bitsPerPixel, 0, 0xFFFF));
    format.biSizeImage = info.dwSuggestedBufferSize;
    // The format is checked before anything is created.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767 || (bitsPerPixel != 24 && bitsPerPixel != 32) ||
        rate == 0 || scale == 0) {
        // The checks run before Create so no file is made. A fresh Impl with only the path lets
        // Fail produce the message; bits per pixel is reported first, then the rate, then the
        // size.
        Abandon();
        d = std::make_unique<Impl>();
        d->path = path;
        if (bitsPerPixel != 24 && bitsPerPixel != 32)
            return d->Fail(QStringLiteral("%1 bits per pixel is not supported (only 24 and 32)").arg(bitsPerPixel),
                           error);
        if (rate == 0 || scale == 0) return d->Fail(QStringLiteral("the frame rate must be positive"), error);
        return d->Fail(QStringLiteral("the frame size %1 x %2 is not valid").arg(width).arg(height), error);
    }
    // Each step stops the chain on failure, and has already called Fail.
    return Create(path, error) && CreateStream(info, error) && SetFormat(format, error);
}

// indexAt is taken before the index is written, so it points at 'ix00' itself.
bool AviFileWriter::Impl::EndPart(bool standardIndex, QString* error) {
    const int64_t n = static_cast<int64_t>(partChunks.size());
    const int64_t indexAt = pos;
    ByteWriter ix;
    ix.FourCC("ix00");
    ix.U32(static_cast<uint32_t>(StandardIndexBytes(n) - 8));
    ix.U16(2);  // longs per entry
    ix.U8(0);   // sub type
    ix.U8(kIndexOfChunks);
    ix.U32(static_cast<uint32_t>(n));
    ix.U32(kFrameChunkId);
    // Entries point 8 bytes past each chunk header, at the frame's data.
    ix.U64(static_cast<uint64_t>(moviFourCC));  // base of the offsets
    ix.U32(0);
    for (const Chunk& c : partChunks) {
        ix.U32(c.offset + 8);  // to the frame's data
        ix.U32(c.size);        // bit 31 clear: a key frame
    }
    // For a single-part file the 'ix00' is built but not written, and Close then writes no 'indx'
    // that could point at it.
    if (standardIndex && !Put(ix, error)) return false;
    // 'movi' list size (from its type on), then the old index after it in the first part.
    if (!Patch32(moviFourCC - 4, static_cast<uint32_t>(pos - moviFourCC), error)) return false;
    // Only the first part gets 'idx1'. It comes after the 'movi' list, inside the RIFF, and its
    // offsets point at the chunk headers.
    if (parts.empty()) {
        ByteWriter idx;
        idx.FourCC("idx1");
        idx.U32(static_cast<uint32_t>(16 * n));
        for (const Chunk& c : partChunks) {
            idx.U32(kFrameChunkId);
            idx.U32(kAviifKeyFrame);
            idx.U32(c.offset);
            idx.U32(c.size);
        }
        if (!Put(idx, error)) return false;
        firstPartFrames = n;
    }
    // Patched after 'idx1' so the RIFF size includes it.
    if (!Patch32(riffStart + 4, static_cast<uint32_t>(pos - riffStart - 8), error)) return false;
    parts.push_back({static_cast<uint64_t>(indexAt), static_cast<uint32_t>(StandardIndexBytes(n)),
                     static_cast<uint32_t>(n)});
    partChunks.clear();
    return true;
}

// More parts than kMaxRiffParts would not fit into the reserved super index.
bool AviFileWriter::Impl::StartExtensionPart(QString* error) {
    if (static_cast<int>(parts.size()) >= kMaxRiffParts)
        return Fail(QStringLiteral("with frame %1 the file would need more than %2 parts of %3")
                        .arg(frames + 1)
                        .arg(kMaxRiffParts)
                        .arg(SizeText(riffLimit)),
                    error);
    riffStart = pos;
    ByteWriter w;
    w.FourCC("RIFF");
    w.U32(0);  // patched when the part ends
    w.FourCC("AVIX");
    w.FourCC("LIST");
    w.U32(0);  // patched when the part ends
    w.FourCC("movi");
    // 20 = 'RIFF', its size, 'AVIX', 'LIST' and the list's size, four bytes each.
    moviFourCC = riffStart + 20;
    return Put(w, error);
}

bool AviFileWriter::WriteSample(const void* data, int64_t n, QString* error) {
    if (d->Refuse(Impl::Writing, error)) return false;
    // Bit 31 of an 'ix00' size marks a frame that is not a key frame, so sizes must stay below it.
    if (n < 0 || n > 0x7FFFFFFF)
        return d->Fail(QStringLiteral("frame %1 has %2 bytes, more than a chunk holds").arg(d->frames + 1).arg(n),
                       error);
    // Header plus data padded to an even length, e.g. n = 101 gives 110.
    const int64_t chunk = 8 + n + (n & 1);
    // If the current part has no frames yet, the frame cannot fit into any part. Otherwise the
    // part is closed, an 'AVIX' part is started and the size is checked again.
    if (d->PartBytesWith(chunk) > d->riffLimit) {
        if (d->partChunks.empty() || !d->EndPart(true, error) || !d->StartExtensionPart(error)) {
            // When EndPart or StartExtensionPart failed, Fail already discarded the file and kept
            // its reason, so that reason is not overwritten.
            if (d->file)
                return d->Fail(QStringLiteral("frame %1 of %2 bytes does not fit into an AVI part of at most %3")
                                   .arg(d->frames + 1)
                                   .arg(n)
                                   .arg(SizeText(d->riffLimit)),
                               error);
            return false;
        }
        // The new part reserves no 'idx1', so a frame may fit here that the check above refused.
        if (d->PartBytesWith(chunk) > d->riffLimit)
            return d->Fail(QStringLiteral("frame %1 of %2 bytes does not fit into an AVI part of at most %3")
                               .arg(d->frames + 1)
                               .arg(n)
                               .arg(SizeText(d->riffLimit)),
                           error);
    }
    const int64_t at = d->pos;
    uint8_t head[8] = {'0', '0', 'd', 'b', 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i));
    if (!d->Put(head, 8, error) || !d->Put(data, n, error)) return false;
    if (n & 1) {
        const uint8_t pad = 0;
        if (!d->Put(&pad, 1, error)) return false;
    }
    // The offset is relative to this part's 'movi' type and stored in 32 bits.
    d->partChunks.push_back({static_cast<uint32_t>(at - d->moviFourCC), static_cast<uint32_t>(n)});
    ++d->frames;
    return true;
}

bool AviFileWriter::Close(QString* error) {
    if (d->Refuse(Impl::Writing, error)) return false;
    const bool openDml = !d->parts.empty();
    // A file of one part gets only 'idx1' and stays a plain AVI.
    if (!d->EndPart(openDml, error)) return false;
    const uint32_t total = static_cast<uint32_t>(d->frames);
    // The body follows the 8-byte header of the reserved chunk. Since the chunk was sized
    // SuperIndexBytes() - 8, its size field is already valid for 'indx'.
    ByteWriter sx;  // the super index's body
    sx.U16(4);      // longs per entry
    sx.U8(0);       // sub type
    sx.U8(kIndexOfIndexes);
    sx.U32(static_cast<uint32_t>(d->parts.size()));
    sx.U32(kFrameChunkId);
    sx.Zeros(12);
    for (const Impl::Part& p : d->parts) {
        sx.U64(p.indexAt);
        sx.U32(p.indexBytes);
        sx.U32(p.frames);  // duration in frames
    }
    // 'avih' counts only the first part's frames; the 'strh' length counts them all.
    if (!d->Patch32(d->totalFramesAt, static_cast<uint32_t>(d->firstPartFrames), error) ||
        !d->Patch32(d->lengthAt, total, error))
        return false;
    if (openDml && (!d->PatchAt(d->superIndexAt, "indx", 4, error) ||
                    !d->PatchAt(d->superIndexAt + 8, sx.bytes.data(), static_cast<int64_t>(sx.bytes.size()), error) ||
                    !d->PatchAt(d->odmlAt, "LIST", 4, error) || !d->Patch32(d->dmlhAt, total, error)))
        return false;
    // Nothing counts as written until Commit succeeds; a failed commit goes through Fail like any
    // other error.
    if (QString reason; !d->file->Commit(&reason)) {
        d->file.reset();
        return d->Fail(reason, error);
    }
    d->file.reset();
    d->stage = Impl::Nothing;
    return true;
}
