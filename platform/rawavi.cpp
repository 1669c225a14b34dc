// The reader of uncompressed 24-bit AVI files.
//
// The reader takes only files it fully understands: one RIFF 'AVI ' list (no OpenDML extension),
// one video stream of 24-bit BI_RGB frames (bottom-up or top-down) starting at frame 0, every frame chunk of
// the full frame size, header counts equal to the chunks found, an 'idx1' (when present) that
// lists exactly those chunks, nothing cut off. Anything else goes to FFmpeg.
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <vector>

#include "platform/framesource.h"
#include "platform/moviereader.h"
#include "platform/planesplit.h"

namespace {

// The top byte is widened to uint32_t before its shift, so a set top bit never goes through a
// signed int; bytes 10 00 00 00 give 16.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Compares four bytes exactly, so "AVI " needs its trailing space.
bool Is(const uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

// Beyond these the file is left to FFmpeg: no real header list is that long, and a frame count
// that large would only make the chunk table huge.
constexpr int64_t kMaxHeaderBytes = int64_t(1) << 20;
// Caps the offset table at 16,777,216 entries.
constexpr size_t kMaxFrames = size_t(1) << 24;

// Open scans the file once and stores the file offset of every frame's data in frames_. ReadFrame
// then reads frames in that order into buffer_, and SplitFrame turns the frame last read into the
// green and blue planes.
class RawAviDecoder final : public MovieDecoder {
public:
    // Two passes: first the top-level chunks of the RIFF list, then the chunks inside movi. After
    // them the header counts and any idx1 are checked against the frames found. Each refusal
    // closes the file and gives a short reason.
    bool Open(const QString& fileName, QString* error) override {
        auto refuse = [&](const char* reason) {
            if (error) *error = QString::fromLatin1(reason);
            file_.close();
            return false;
        };
        file_.setFileName(fileName);
        if (!QFileInfo(fileName).isFile() || !file_.open(QIODevice::ReadOnly)) return refuse("cannot be opened");
        const int64_t size = file_.size();
        uint8_t head[12];
        if (!ReadAt(0, head, 12) || !Is(head, "RIFF") || !Is(head + 8, "AVI ")) return refuse("not an AVI file");
        // The RIFF size excludes the first 8 bytes; a RIFF size of 1000 gives riffEnd 1008, and a
        // file of 1008 or 1009 bytes (one padding byte) is accepted.
        const int64_t riffEnd = 8 + int64_t(Le32(head + 4));
        if (riffEnd != size && riffEnd + 1 != size) return refuse("more or less than one RIFF list");

        int64_t moviData = -1, moviEnd = -1, idxAt = -1, idxSize = 0;
        uint32_t totalFrames = 0, length = 0;
        bool haveAvih = false, haveStream = false;
        // The loop needs room for a whole 8-byte chunk header; fewer bytes left before riffEnd are
        // ignored.
        for (int64_t pos = 12; pos + 8 <= riffEnd;) {
            uint8_t ck[12];
            if (!ReadAt(pos, ck, 8)) return refuse("cut off");
            // The 32-bit size is held in int64_t, so pos + 8 + sz cannot overflow.
            const int64_t sz = Le32(ck + 4), end = pos + 8 + sz;
            if (end > riffEnd) return refuse("cut off");
            if (Is(ck, "LIST")) {
                // A LIST's data starts with its four-byte type, read into ck + 8, which is why ck
                // has 12 bytes.
                if (sz < 4 || !ReadAt(pos + 8, ck + 8, 4)) return refuse("bad list");
                if (Is(ck + 8, "hdrl")) {
                    // The size is bounded before the buffer is allocated.
                    if (sz > kMaxHeaderBytes) return refuse("oversized header");
                    // The list type is left out, so ParseHeader's sub-chunks start at offset 0.
                    std::vector<uint8_t> h(size_t(sz - 4));
                    if (!ReadAt(pos + 12, h.data(), int64_t(h.size()))) return refuse("cut off");
                    const char* why = ParseHeader(h, totalFrames, length, haveAvih, haveStream);
                    if (why) return refuse(why);
                } else if (Is(ck + 8, "movi")) {
                    if (moviData >= 0) return refuse("two movi lists");
                    // moviData is just past the 'movi' type, at the first sub-chunk; moviEnd is
                    // the list's end.
                    moviData = pos + 12;
                    moviEnd = end;
                }
            } else if (Is(ck, "idx1")) {
                // Only remembered here; it can be checked only once the frames are known.
                idxAt = pos + 8;
                idxSize = sz;
            } else if (!Is(ck, "JUNK")) {
                return refuse("unknown chunk");  // FFmpeg may take it for frame data
            }
            // Chunks are padded to an even size: a 7-byte chunk at pos ends with the next chunk at
            // pos + 16.
            pos = end + (sz & 1);
        }
        if (!haveAvih || !haveStream || moviData < 0) return refuse("no header, stream or movi list");

        // BMP rows are padded to 4 bytes: width 5 needs 15 bytes per row, stored as 16, so height
        // 3 gives 48.
        frameBytes_ = int64_t((3 * int64_t(width_) + 3) & ~int64_t(3)) * height_;
        for (int64_t pos = moviData; pos + 8 <= moviEnd;) {
            uint8_t ck[8];
            if (!ReadAt(pos, ck, 8)) return refuse("cut off");
            const int64_t sz = Le32(ck + 4);
            if (pos + 8 + sz > moviEnd) return refuse("cut off");
            // Stream 0's frame chunks; each offset stored points past the 8-byte chunk header, at
            // the pixels.
            if (Is(ck, "00db") || Is(ck, "00dc")) {
                if (sz != frameBytes_) return refuse("a frame chunk of another size");
                if (frames_.size() >= kMaxFrames) return refuse("too many frames");
                frames_.push_back(pos + 8);
            } else if (!Is(ck, "JUNK") && !(ck[0] == 'i' && ck[1] == 'x')) {
                return refuse("other chunks in the movi list");
            }
            pos += 8 + sz + (sz & 1);
        }
        // Both avih's total frames and strh's length must equal the chunks found, and there must
        // be at least one.
        if (frames_.empty() || totalFrames != frames_.size() ||
            length != frames_.size())
            return refuse("header counts differ from the frames");
        if (idxAt >= 0) {
            // Each idx1 entry is 16 bytes (id, flags, offset, size), one per frame chunk.
            if (idxSize != 16 * int64_t(frames_.size())) return refuse("index of other chunks");
            std::vector<uint8_t> idx(static_cast<size_t>(idxSize));
            if (!ReadAt(idxAt, idx.data(), idxSize)) return refuse("cut off");
            // Offsets count from the 'movi' type or from the file start.
            const int64_t base = int64_t(Le32(idx.data() + 8)) == frames_[0] - 8 ? 0 : moviData - 4;
            for (size_t i = 0; i < frames_.size(); ++i) {
                const uint8_t* e = idx.data() + 16 * i;
                // Each entry must name a frame chunk, point at the header of the frame with the
                // same number, and give the full frame size.
                if (!(Is(e, "00db") || Is(e, "00dc")) || base + int64_t(Le32(e + 8)) != frames_[i] - 8 ||
                    int64_t(Le32(e + 12)) != frameBytes_)
                    return refuse("index of other chunks");
            }
        }
        // Sized once; every ReadFrame reuses it.
        buffer_.resize(size_t(frameBytes_));
        return true;
    }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    int HeaderFrameCount() const override { return int(frames_.size()); }
    bool ReadFrame(QString* error) override {
        if (error) error->clear();
        // Cleared first, so a SplitFrame after a failed or final read does nothing.
        have_ = false;
        if (read_ >= int(frames_.size())) return false;
        if (!ReadAt(frames_[size_t(read_)], buffer_.data(), frameBytes_)) {
            if (error)
                *error = QStringLiteral("Cannot read frame %1 of movie %2: the file cannot be read (%3)")
                             .arg(read_ + 1)
                             .arg(file_.fileName(), file_.errorString());
            // After a read error the frame count is reached, so later calls return false with no
            // new message.
            read_ = int(frames_.size());
            return false;
        }
        ++read_;
        have_ = true;
        return true;
    }
    void SplitFrame(uint8_t* green, uint8_t* blue) override {
        if (!have_) return;
        // Bottom-up rows are stored as the planes keep them; top-down ones the other way round.
        const ptrdiff_t stride = ptrdiff_t(frameBytes_ / height_);
        if (topDown_)
            SplitBgr24(buffer_.data(), stride, width_, height_, green, blue);
        else
            SplitBgr24(buffer_.data() + (height_ - 1) * stride, -stride, width_, height_, green, blue);
    }
    // Nothing is skipped or lost, so both equal the frames read so far; the frame just read is
    // numbered from 1.
    int FramesRead() const override { return read_; }
    int FrameNumber() const override { return read_; }
    // Only whole, undamaged files are taken (anything else goes to FFmpeg, which numbers its
    // frames by the same chunks).
    bool EndedEarly() const override { return false; }
    const std::vector<int>& ConcealedFrames() const override { return none_; }
    const std::vector<int>& LostFrames() const override { return none_; }
    const QString& LossReason() const override { return noText_; }
    bool Truncated() const override { return false; }
    const QStringList& ContainerNotes() const override { return noNotes_; }

private:
    // A short read counts as failure, as does a failed seek.
    bool ReadAt(int64_t pos, uint8_t* to, int64_t n) {
        return file_.seek(pos) && file_.read(reinterpret_cast<char*>(to), n) == n;
    }

    // The hdrl list: the main header and exactly one stream of 24-bit BI_RGB video.
    const char* ParseHeader(const std::vector<uint8_t>& h, uint32_t& totalFrames, uint32_t& length, bool& haveAvih,
                            bool& haveStream) {
        // Walks the hdrl sub-chunks, returning a reason or nullptr. Besides the counts it sets
        // width_, height_ and topDown_. Chunk types not checked here are skipped.
        for (size_t pos = 0; pos + 8 <= h.size();) {
            const uint8_t* ck = h.data() + pos;
            const size_t sz = Le32(ck + 4);
            // Compared against the bytes left so that pos + 8 + sz cannot overflow; the loop
            // condition keeps the subtraction from wrapping.
            if (sz > h.size() - pos - 8) return "cut off header";
            const uint8_t* data = ck + 8;
            if (Is(ck, "avih")) {
                if (sz < 40) return "short main header";
                // dwTotalFrames sits at offset 16 of the AVI main header.
                totalFrames = Le32(data + 16);
                haveAvih = true;
            } else if (Is(ck, "LIST") && sz >= 4 && Is(data, "strl")) {
                if (haveStream) return "more than one stream";
                haveStream = true;
                bool strh = false, strf = false;
                // Starts at 4, past the 'strl' type.
                for (size_t p = 4; p + 8 <= sz;) {
                    const uint8_t* c = data + p;
                    const size_t s = Le32(c + 4);
                    if (s > sz - p - 8) return "cut off stream header";
                    const uint8_t* d = c + 8;
                    if (Is(c, "strh")) {
                        if (s < 48 || !Is(d, "vids")) return "not a video stream";
                        // dwStart at offset 28 must be 0 and dwLength follows at 32.
                        if (Le32(d + 28) != 0) return "stream starts later";
                        length = Le32(d + 32);
                        strh = true;
                    } else if (Is(c, "strf")) {
                        // The format is a BITMAPINFOHEADER: biSize of at least 40, then width at
                        // 4, height at 8, planes at 12, bit count at 14, compression at 16 (0 is
                        // BI_RGB).
                        if (s < 40 || Le32(d) < 40) return "short format";
                        const int32_t w = int32_t(Le32(d + 4)), signedHeight = int32_t(Le32(d + 8));
                        if (Le16(d + 12) != 1 || Le16(d + 14) != 24 || Le32(d + 16) != 0) return "not 24-bit BI_RGB";
                        // INT32_MIN has no positive negation, so it is refused before the sign is
                        // dropped.
                        if (signedHeight == INT32_MIN) return "frame size";
                        topDown_ = signedHeight < 0;  // rows stored top row first
                        const int32_t ht = topDown_ ? -signedHeight : signedHeight;
                        if (w <= 0 || ht <= 0 || w > kMaxFrameSide || ht > kMaxFrameSide ||
                            int64_t(w) * ht > kMaxFramePixels)
                            return "frame size";
                        width_ = w;
                        height_ = ht;
                        strf = true;
                    }
                    p += 8 + s + (s & 1);
                }
                if (!strh || !strf) return "stream without header or format";
            }
            pos += 8 + sz + (sz & 1);
        }
        return nullptr;
    }

    QFile file_;
    int width_ = 0, height_ = 0;
    // Bytes of one frame, row padding included; also the size every frame chunk must have.
    int64_t frameBytes_ = 0;
    std::vector<int> none_;
    QString noText_;
    QStringList noNotes_;
    std::vector<int64_t> frames_;  // file offsets of the frame data
    std::vector<uint8_t> buffer_;
    // Frames read so far, which is also the index in frames_ of the next frame.
    int read_ = 0;
    // Whether buffer_ holds a frame that SplitFrame may use.
    bool have_ = false;
    // Set from a negative BMP height.
    bool topDown_ = false;
};

}  // namespace

// Nothing is read until Open is called on the result.
std::unique_ptr<MovieDecoder> NewRawAviDecoder() { return std::make_unique<RawAviDecoder>(); }
