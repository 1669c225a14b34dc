// The reader of uncompressed 24-bit AVI files.
//
// The reader takes only files it fully understands: a RIFF 'AVI ' list, optionally followed by
// OpenDML 'AVIX' parts, one video stream of 24-bit BI_RGB frames (bottom-up or top-down) starting at
// frame 0, every frame chunk of the full frame size, header counts equal to the chunks found, an
// 'idx1' (when present) that lists exactly the chunks of the first part and, in an OpenDML file, a
// super index whose standard indexes list exactly the chunks of each part, nothing cut off.
// Anything else goes to FFmpeg.
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <vector>

#include "platform/framesource.h"
#include "platform/moviereader.h"
#include "formats/planesplit.h"

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint64_t Le64(const uint8_t* p) { return Le32(p) | (uint64_t(Le32(p + 4)) << 32); }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
bool Is(const uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

// Beyond these the file is left to FFmpeg: no real header list is that long, and a frame count
// that large would only make the chunk table huge.
constexpr int64_t kMaxHeaderBytes = int64_t(1) << 20;
constexpr size_t kMaxFrames = size_t(1) << 24;

class RawAviDecoder final : public MovieDecoder {
public:
    bool Open(const QString& fileName, QString* error) override {
        auto refuse = [&](const char* reason) {
            if (error) *error = QString::fromLatin1(reason);
            file_.close();
            frames_.clear();
            compressedIds_ = 0;
            return false;
        };
        file_.setFileName(fileName);
        if (!QFileInfo(fileName).isFile() || !file_.open(QIODevice::ReadOnly)) return refuse("cannot be opened");
        const int64_t size = file_.size();
        openedSize_ = size;
        frameBytes_ = -1;  // known once the header list is read
        Header hd;
        std::vector<Part> parts;
        // The RIFF 'AVI ' list, then the 'AVIX' parts of an OpenDML file, each ending where the next
        // begins and the last one where the file ends.
        for (int64_t at = 0;;) {
            uint8_t head[12];
            const char* type = parts.empty() ? "AVI " : "AVIX";
            if (!ReadAt(at, head, 12) || !Is(head, "RIFF") || !Is(head + 8, type))
                return refuse(parts.empty() ? "not an AVI file" : "more than RIFF lists after the first one");
            const int64_t riffEnd = at + 8 + int64_t(Le32(head + 4));
            if (riffEnd > size) return refuse("cut off");
            parts.push_back({frames_.size()});
            if (const char* why = WalkPart(at + 12, riffEnd, parts.size() == 1, parts.back(), hd)) return refuse(why);
            if (riffEnd == size || riffEnd + 1 == size) break;
            at = riffEnd + (riffEnd & 1);
        }
        if (!hd.avih || !hd.stream || parts[0].moviData < 0) return refuse("no header, stream or movi list");
        const size_t total = frames_.size();
        const size_t firstPart = parts.size() > 1 ? parts[1].firstFrame : total;
        if (hd.superIndexAt >= 0 || parts.size() > 1) {
            // OpenDML: the main header counts the first part (some writers count all frames).
            if (total == 0 || (hd.totalFrames != firstPart && hd.totalFrames != total) || hd.length != total ||
                (hd.dmlh && hd.dmlhFrames != total))
                return refuse("header counts differ from the frames");
            if (const char* why = CheckOpenDmlIndexes(hd, parts)) return refuse(why);
        } else if (total == 0 || hd.totalFrames != total || hd.length != total) {
            return refuse("header counts differ from the frames");
        }
        if (hd.idxAt >= 0) {
            if (hd.idxSize != 16 * int64_t(firstPart)) return refuse("index of other chunks");
            std::vector<uint8_t> idx(static_cast<size_t>(hd.idxSize));
            if (!ReadAt(hd.idxAt, idx.data(), hd.idxSize)) return refuse("cut off");
            // Offsets count from the 'movi' type or from the file start.
            const int64_t base = int64_t(Le32(idx.data() + 8)) == frames_[0] - 8 ? 0 : parts[0].moviData - 4;
            for (size_t i = 0; i < firstPart; ++i) {
                const uint8_t* e = idx.data() + 16 * i;
                if (!(Is(e, "00db") || Is(e, "00dc")) || base + int64_t(Le32(e + 8)) != frames_[i] - 8 ||
                    int64_t(Le32(e + 12)) != frameBytes_)
                    return refuse("index of other chunks");
            }
        }
        buffer_.resize(size_t(frameBytes_));
        return true;
    }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    int HeaderFrameCount() const override { return int(frames_.size()); }
    bool ReadFrame(QString* error) override {
        if (error) error->clear();
        have_ = false;
        if (read_ >= int(frames_.size()) || cut_) return false;
        if (!ReadAt(frames_[size_t(read_)], buffer_.data(), frameBytes_)) {
            // The file ends before this frame now (it shrank since it was opened): a cut file, whose
            // frames end here.
            if (const int64_t now = file_.size();
                file_.error() == QFileDevice::NoError && frames_[size_t(read_)] + frameBytes_ > now) {
                cut_ = true;
                notes_ << QStringLiteral("Movie %1: the file looks cut; its chunks claim %2 bytes, but the file holds "
                                         "only %3 bytes.")
                              .arg(file_.fileName())
                              .arg(openedSize_)
                              .arg(now);
                return false;
            }
            if (error)
                *error = QStringLiteral("Cannot read frame %1 of movie %2: the file cannot be read (%3)")
                             .arg(read_ + 1)
                             .arg(file_.fileName(), file_.errorString());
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
    int FramesRead() const override { return read_; }
    int FrameNumber() const override { return read_; }
    // Only whole, undamaged files are taken (anything else goes to FFmpeg, which numbers its
    // frames by the same chunks).
    bool EndedEarly() const override { return false; }
    const std::vector<int>& ConcealedFrames() const override { return none_; }
    const std::vector<int>& LostFrames() const override { return none_; }
    const QString& LossReason() const override { return noText_; }
    // The file was cut while it was read: its header announces the frames that are gone.
    bool Truncated() const override { return cut_; }
    const QStringList& ContainerNotes() const override { return notes_; }

private:
    // What the header list and the first part say besides the frame format.
    struct Header {
        uint32_t totalFrames = 0, length = 0, dmlhFrames = 0;
        bool avih = false, stream = false, dmlh = false;
        int64_t superIndexAt = -1, superIndexSize = 0;  // the 'indx' chunk's data
        int64_t idxAt = -1, idxSize = 0;                // the 'idx1' chunk's data
    };
    // One RIFF part: its movi list, its first frame, where its standard index chunks lie.
    struct Part {
        size_t firstFrame = 0;
        int64_t moviData = -1;
        std::vector<int64_t> indexChunks;  // offsets of the 'ix00' chunk headers
        int otherIndexChunks = 0;          // 'ix..' chunks of another name
    };

    bool ReadAt(int64_t pos, uint8_t* to, int64_t n) {
        return file_.seek(pos) && file_.read(reinterpret_cast<char*>(to), n) == n;
    }

    // The chunks of one RIFF part between `from` and `to`: the header list (first part only), one
    // movi list, the old index (first part only), JUNK and lists of other types.
    const char* WalkPart(int64_t from, int64_t to, bool first, Part& part, Header& hd) {
        for (int64_t pos = from; pos + 8 <= to;) {
            uint8_t ck[12];
            if (!ReadAt(pos, ck, 8)) return "cut off";
            const int64_t sz = Le32(ck + 4), end = pos + 8 + sz;
            if (end > to) return "cut off";
            if (Is(ck, "LIST")) {
                if (sz < 4 || !ReadAt(pos + 8, ck + 8, 4)) return "bad list";
                if (Is(ck + 8, "hdrl")) {
                    if (!first || frameBytes_ >= 0) return "a header list in another place";
                    if (sz > kMaxHeaderBytes) return "oversized header";
                    std::vector<uint8_t> h(size_t(sz - 4));
                    if (!ReadAt(pos + 12, h.data(), int64_t(h.size()))) return "cut off";
                    if (const char* why = ParseHeader(h, pos + 12, hd)) return why;
                    frameBytes_ = int64_t((3 * int64_t(width_) + 3) & ~int64_t(3)) * height_;
                } else if (Is(ck + 8, "movi")) {
                    if (part.moviData >= 0) return "two movi lists";
                    if (frameBytes_ < 0) return "no header before the movi list";
                    part.moviData = pos + 12;
                    if (const char* why = WalkMovi(pos + 12, end, part)) return why;
                }
            } else if (Is(ck, "idx1") && first) {
                hd.idxAt = pos + 8;
                hd.idxSize = sz;
            } else if (!Is(ck, "JUNK")) {
                return "unknown chunk";  // FFmpeg may take it for frame data
            }
            pos = end + (sz & 1);
        }
        if (part.moviData < 0) return "no movi list";
        return nullptr;
    }

    const char* WalkMovi(int64_t from, int64_t to, Part& part) {
        for (int64_t pos = from; pos + 8 <= to;) {
            uint8_t ck[8];
            if (!ReadAt(pos, ck, 8)) return "cut off";
            const int64_t sz = Le32(ck + 4);
            if (pos + 8 + sz > to) return "cut off";
            if (Is(ck, "00db") || Is(ck, "00dc")) {
                if (sz != frameBytes_) return "a frame chunk of another size";
                if (frames_.size() >= kMaxFrames) return "too many frames";
                frames_.push_back(pos + 8);
                compressedIds_ += ck[3] == 'c';
            } else if (ck[0] == 'i' && ck[1] == 'x') {
                // The standard index of the video stream; FFmpeg reads no other one as an index.
                if (Is(ck, "ix00")) part.indexChunks.push_back(pos);
                else ++part.otherIndexChunks;
            } else if (!Is(ck, "JUNK")) {
                return "other chunks in the movi list";
            }
            pos += 8 + sz + (sz & 1);
        }
        return nullptr;
    }

    // The super index names one standard index per part, in order, and each lists exactly the
    // frame chunks of its part: FFmpeg reads an OpenDML file by these indexes.
    const char* CheckOpenDmlIndexes(const Header& hd, const std::vector<Part>& parts) {
        if (hd.superIndexAt < 0 || hd.superIndexSize < 24) return "no super index";
        uint8_t sx[24];
        if (!ReadAt(hd.superIndexAt, sx, 24)) return "cut off";
        const uint32_t entries = Le32(sx + 4);
        uint8_t chunkId[4];
        std::memcpy(chunkId, sx + 8, 4);
        if (Le16(sx) != 4 || sx[2] != 0 || sx[3] != 0 || entries != parts.size() ||
            hd.superIndexSize < 24 + 16 * int64_t(entries) || !(Is(chunkId, "00db") || Is(chunkId, "00dc")))
            return "a super index of another form";
        std::vector<uint8_t> list(16 * size_t(entries)), chunk(8);
        if (!ReadAt(hd.superIndexAt + 24, list.data(), int64_t(list.size()))) return "cut off";
        for (size_t p = 0; p < parts.size(); ++p) {
            const size_t first = parts[p].firstFrame;
            const size_t n = (p + 1 < parts.size() ? parts[p + 1].firstFrame : frames_.size()) - first;
            const uint8_t* e = list.data() + 16 * p;
            const int64_t indexAt = int64_t(Le64(e));
            if (n == 0 || parts[p].indexChunks.size() != 1 || parts[p].otherIndexChunks != 0 ||
                parts[p].indexChunks[0] != indexAt || Le32(e + 12) != n)
                return "a super index of other parts";
            uint8_t ix[32];
            if (!ReadAt(indexAt, ix, 32)) return "cut off";
            const int64_t base = int64_t(Le64(ix + 20));
            if (int64_t(Le32(ix + 4)) < 24 + 8 * int64_t(n) || Le16(ix + 8) != 2 || ix[10] != 0 || ix[11] != 1 ||
                Le32(ix + 12) != n || !Is(ix + 16, reinterpret_cast<const char*>(chunkId)))
                return "a standard index of another form";
            chunk.resize(8 * n);
            if (!ReadAt(indexAt + 32, chunk.data(), int64_t(chunk.size()))) return "cut off";
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* c = chunk.data() + 8 * i;
                // The size's top bit marks a frame that is no key frame.
                if (base + int64_t(Le32(c)) != frames_[first + i] || int64_t(Le32(c + 4)) != frameBytes_)
                    return "a standard index of other chunks";
            }
        }
        if (compressedIds_ != (chunkId[3] == 'c' ? frames_.size() : 0)) return "frame chunks of another id";
        return nullptr;
    }

    // The hdrl list (its data at file offset `at`): the main header, exactly one stream of 24-bit
    // BI_RGB video with its super index when there is one, the OpenDML header.
    const char* ParseHeader(const std::vector<uint8_t>& h, int64_t at, Header& hd) {
        for (size_t pos = 0; pos + 8 <= h.size();) {
            const uint8_t* ck = h.data() + pos;
            const size_t sz = Le32(ck + 4);
            if (sz > h.size() - pos - 8) return "cut off header";
            const uint8_t* data = ck + 8;
            if (Is(ck, "avih")) {
                if (sz < 40) return "short main header";
                hd.totalFrames = Le32(data + 16);
                hd.avih = true;
            } else if (Is(ck, "LIST") && sz >= 4 && Is(data, "odml")) {
                for (size_t p = 4; p + 8 <= sz;) {
                    const uint8_t* c = data + p;
                    const size_t s = Le32(c + 4);
                    if (s > sz - p - 8) return "cut off OpenDML header";
                    if (Is(c, "dmlh")) {
                        if (s < 4 || hd.dmlh) return "an OpenDML header of another form";
                        hd.dmlhFrames = Le32(c + 8);
                        hd.dmlh = true;
                    }
                    p += 8 + s + (s & 1);
                }
            } else if (Is(ck, "LIST") && sz >= 4 && Is(data, "strl")) {
                if (hd.stream) return "more than one stream";
                hd.stream = true;
                bool strh = false, strf = false;
                for (size_t p = 4; p + 8 <= sz;) {
                    const uint8_t* c = data + p;
                    const size_t s = Le32(c + 4);
                    if (s > sz - p - 8) return "cut off stream header";
                    const uint8_t* d = c + 8;
                    if (Is(c, "strh")) {
                        if (s < 48 || !Is(d, "vids")) return "not a video stream";
                        if (Le32(d + 28) != 0) return "stream starts later";
                        hd.length = Le32(d + 32);
                        strh = true;
                    } else if (Is(c, "strf")) {
                        if (s < 40 || Le32(d) < 40) return "short format";
                        const int32_t w = int32_t(Le32(d + 4)), signedHeight = int32_t(Le32(d + 8));
                        if (Le16(d + 12) != 1 || Le16(d + 14) != 24 || Le32(d + 16) != 0) return "not 24-bit BI_RGB";
                        if (signedHeight == INT32_MIN) return "frame size";
                        topDown_ = signedHeight < 0;  // rows stored top row first
                        const int32_t ht = topDown_ ? -signedHeight : signedHeight;
                        if (w <= 0 || ht <= 0 || w > kMaxFrameSide || ht > kMaxFrameSide ||
                            int64_t(w) * ht > kMaxFramePixels)
                            return "frame size";
                        width_ = w;
                        height_ = ht;
                        strf = true;
                    } else if (Is(c, "indx")) {
                        if (hd.superIndexAt >= 0) return "two super indexes";
                        hd.superIndexAt = at + int64_t(d - h.data());
                        hd.superIndexSize = int64_t(s);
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
    int64_t frameBytes_ = 0;
    std::vector<int> none_;
    QString noText_;
    QStringList notes_;
    int64_t openedSize_ = 0;  // the file's size when it was opened
    std::vector<int64_t> frames_;  // file offsets of the frame data
    size_t compressedIds_ = 0;     // frame chunks named '..dc' rather than '..db'
    std::vector<uint8_t> buffer_;
    int read_ = 0;
    bool have_ = false;
    bool topDown_ = false;
    bool cut_ = false;  // the file ended before a frame it held when opened
};

}  // namespace

std::unique_ptr<MovieDecoder> NewRawAviDecoder() { return std::make_unique<RawAviDecoder>(); }
