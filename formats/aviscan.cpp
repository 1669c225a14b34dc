#include "formats/aviscan.h"

#include <QFile>
#include <algorithm>
#include <cstring>

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
bool Is(const uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }
bool Digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool Lower(uint8_t c) { return c >= 'a' && c <= 'z'; }
bool Alnum(uint8_t c) { return Digit(c) || Lower(c) || (c >= 'A' && c <= 'Z'); }

// A chunk id a writer may put anywhere: letters, digits and spaces.
bool PlausibleId(const uint8_t* id) {
    for (int i = 0; i < 4; ++i)
        if (!Alnum(id[i]) && id[i] != ' ' && id[i] != '_') return false;
    return true;
}

// Larger index chunks are not compared with the frames (a movie has at most 32767 frames; the
// index of one with audio stays far below this).
constexpr int64_t kMaxCheckedIndexBytes = int64_t(16) << 20;
// Header lists beyond this are not searched for the video stream.
constexpr int64_t kMaxHeaderBytes = int64_t(1) << 20;
// Nesting of 'rec ' lists and AVIX parts followed at most.
constexpr int kMaxDepth = 8;

class Scanner {
public:
    explicit Scanner(const QString& fileName) : file_(fileName) {}

    AviLayout Run() {
        // Unbuffered: the walk reads 8 bytes here and there, never the frame data between them.
        if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return layout_;
        size_ = file_.size();
        layout_.fileBytes = size_;
        uint8_t head[12];
        if (!ReadAt(0, head, 12) || !Is(head, "RIFF") || !Is(head + 8, "AVI ")) return layout_;
        layout_.avi = true;

        const uint32_t riffSize = Le32(head + 4);
        const int64_t riffEnd = 8 + int64_t(riffSize);
        int64_t end = riffEnd;
        if (riffSize < 4) {
            problems_ << QStringLiteral("its RIFF header gives the size %1, which cannot be right").arg(riffSize);
            end = size_;  // the chunks are followed to the end of the file
        } else if (riffEnd > size_) {
            Claim(riffEnd);
            riffPastEnd_ = true;
            riffSize_ = riffSize;
            end = size_;
        }
        WalkParts(12, end, 0);
        // Further RIFF parts ('AVIX') of a large file follow the first one.
        if (end == riffEnd) WalkParts(riffEnd + (riffSize & 1), size_, 0);

        CheckIndex();
        Summarize();
        return layout_;
    }

private:
    bool ReadAt(int64_t pos, uint8_t* to, int64_t n) {
        return pos >= 0 && pos + n <= size_ && file_.seek(pos) && file_.read(reinterpret_cast<char*>(to), n) == n;
    }
    void Claim(int64_t end) {
        if (end > size_) layout_.claimedEnd = std::max(layout_.claimedEnd, end);
    }

    // The chunks of a RIFF part (or of the whole file when its size is unusable): the header list,
    // the movi lists, the index, further parts.
    void WalkParts(int64_t pos, int64_t to, int depth) {
        while (pos + 8 <= to) {
            uint8_t ck[12] = {};
            if (!ReadAt(pos, ck, 8)) break;
            const uint32_t sz = Le32(ck + 4);
            const int64_t end = pos + 8 + int64_t(sz);
            const bool list = Is(ck, "LIST") || Is(ck, "RIFF");
            if (list && !ReadAt(pos + 8, ck + 8, 4)) break;
            if (Is(ck, "LIST") && Is(ck + 8, "hdrl")) {
                if (end <= to && videoId_[0] == 0) ParseHeader(pos + 12, end);
            } else if (Is(ck, "LIST") && Is(ck + 8, "movi")) {
                // A size below 4 cannot be right: the list is followed as far as its chunks go.
                const bool firstList = firstMoviAt_ < 0;
                if (firstList) firstMoviAt_ = pos;
                WalkMoviList(pos, sz, sz < 4 ? to : std::min(end, to), to);
                if (firstList) firstPartFrames_ = layout_.frames.size();
                if (end > to || moviStop_ != end) {
                    // The movi list's size is wrong or the file ends inside it: go on from where
                    // its chunks ended.
                    if (moviStop_ <= pos) break;
                    pos = moviStop_;
                    continue;
                }
            } else if (list && sz < 4) {
                break;
            } else if (Is(ck, "RIFF") && Is(ck + 8, "AVIX")) {
                if (depth >= kMaxDepth) break;
                if (end > to) Claim(end);
                WalkParts(pos + 12, std::min(end, to), depth + 1);
            } else if (Is(ck, "idx1")) {
                indexAt_ = pos + 8;
                indexSize_ = sz;
                if (end > to) {
                    indexCut_ = true;
                    Claim(end);
                    return;
                }
            } else if (!PlausibleId(ck) || end > to) {
                break;  // the part ends in bytes that are no chunk: nothing more to find
            }
            pos = end + (sz & 1);
        }
    }

    // The header list: the number of the first video stream gives the id of its data chunks.
    void ParseHeader(int64_t from, int64_t to) {
        if (to - from > kMaxHeaderBytes) return;
        std::vector<uint8_t> h(size_t(std::max<int64_t>(to - from, 0)));
        if (h.empty() || !ReadAt(from, h.data(), int64_t(h.size()))) return;
        int stream = 0;
        for (size_t pos = 0; pos + 12 <= h.size();) {
            const uint8_t* ck = h.data() + pos;
            const size_t sz = Le32(ck + 4);
            if (sz > h.size() - pos - 8) return;
            if (Is(ck, "LIST") && sz >= 4 && Is(ck + 8, "strl")) {
                const uint8_t* data = ck + 12;
                for (size_t p = 0; p + 8 <= sz - 4;) {
                    const uint8_t* c = data + p;
                    const size_t s = Le32(c + 4);
                    if (s > sz - 4 - p - 8) break;
                    if (Is(c, "strh") && s >= 4 && Is(c + 8, "vids")) {
                        if (stream > 99) return;
                        videoId_[0] = char('0' + stream / 10);
                        videoId_[1] = char('0' + stream % 10);
                        return;
                    }
                    p += 8 + s + (s & 1);
                }
                ++stream;
            }
            pos += 8 + sz + (sz & 1);
        }
    }

    bool IsFrameId(const uint8_t* id) const {
        return videoId_[0] != 0 && id[0] == uint8_t(videoId_[0]) && id[1] == uint8_t(videoId_[1]) && id[2] == 'd' &&
               (id[3] == 'c' || id[3] == 'b');
    }

    // A chunk header a writer puts into a movi list, whose chunk fits before `to`.
    bool LooksLikeChunk(const uint8_t* ck, int64_t pos, int64_t to) const {
        const int64_t end = pos + 8 + int64_t(Le32(ck + 4));
        if (end > to) return false;
        return IsFrameId(ck) || Is(ck, "idx1") || Is(ck, "JUNK") || Is(ck, "LIST") ||
               (ck[0] == 'i' && ck[1] == 'x' && Alnum(ck[2]) && Alnum(ck[3])) ||
               (Digit(ck[0]) && Digit(ck[1]) && Lower(ck[2]) && Lower(ck[3]));
    }

    // The first position in [from, to - 8] where a chunk header lies, -1 when there is none.
    int64_t Resync(int64_t from, int64_t to) {
        constexpr int64_t kBlock = int64_t(1) << 20;
        std::vector<uint8_t> buf;
        for (int64_t at = from; at + 8 <= to; at += kBlock) {
            const int64_t n = std::min(kBlock + 7, to - at);
            buf.resize(size_t(n));
            if (!ReadAt(at, buf.data(), n)) return -1;
            for (int64_t i = 0; i + 8 <= n && i < kBlock; ++i)
                if (LooksLikeChunk(buf.data() + i, at + i, to)) return at + i;
        }
        return -1;
    }

    // The chunks of one movi list whose header lies at listAt: frame chunks are recorded, 'rec '
    // lists entered. `to` bounds the walk (the list's end as far as it lies in the file),
    // fileTo the part the list lies in.
    void WalkMoviList(int64_t listAt, uint32_t listSize, int64_t to, int64_t fileTo) {
        const int64_t claimed = listAt + 8 + int64_t(listSize);
        moviStop_ = std::min(WalkMovi(listAt + 12, to, to, 0), to);
        if (claimed > fileTo && moviStop_ >= size_) {
            // The file ends inside the movi list.
            layout_.truncated = true;
            Claim(claimed);
        } else if (moviStop_ != claimed) {
            problems_ << QStringLiteral("its movi list gives the size %1, but its chunks end after %2 bytes")
                             .arg(listSize)
                             .arg(moviStop_ - listAt - 8);
        }
    }

    int64_t WalkMovi(int64_t pos, int64_t to, int64_t listTo, int depth) {
        while (pos + 8 <= to) {
            uint8_t ck[12] = {};
            if (!ReadAt(pos, ck, 8)) return pos;
            const uint32_t sz = Le32(ck + 4);
            const int64_t end = pos + 8 + int64_t(sz);
            if (IsFrameId(ck)) {
                if (end <= to) {
                    layout_.frames.push_back({pos + 8, sz, true, false});
                    pos = end + (sz & 1);
                    continue;
                }
                // Its size runs past the list: the frame is lost, the chunks after it are searched for.
                const int64_t next = Resync(pos + 8, to);
                if (next >= 0) {
                    layout_.frames.push_back({pos + 8, sz, false, false});
                    pos = next;
                    continue;
                }
                // Nothing after it: cut off by the end of the file, or its size is wrong.
                const bool cut = to >= size_ && listTo >= size_;
                layout_.frames.push_back({pos + 8, sz, false, cut});
                if (cut) {
                    layout_.truncated = true;
                    Claim(end);
                }
                return to;
            }
            if (Is(ck, "LIST") && ReadAt(pos + 8, ck + 8, 4) && Is(ck + 8, "rec ") && sz >= 4 && depth < kMaxDepth) {
                const int64_t stop = WalkMovi(pos + 12, std::min(end, to), listTo, depth + 1);
                if (end > to) return stop;
                pos = end + (sz & 1);
                continue;
            }
            // The list ended before its size says: the index or the next part begins here.
            if (Is(ck, "idx1") || Is(ck, "RIFF") || Is(ck, "LIST")) return pos;
            if (PlausibleId(ck) && end <= to) {
                pos = end + (sz & 1);
                continue;
            }
            // No chunk header here: the chunks go on wherever the next header lies.
            const int64_t next = Resync(pos + 1, to);
            if (next < 0) return to;
            pos = next;
        }
        return pos;
    }

    // An index that lists the frame chunks elsewhere than the movi list holds them.
    void CheckIndex() {
        if (indexAt_ < 0 || indexCut_ || layout_.frames.empty() || indexSize_ > kMaxCheckedIndexBytes) return;
        std::vector<uint8_t> idx(indexSize_ / 16 * 16);
        if (!idx.empty() && !ReadAt(indexAt_, idx.data(), int64_t(idx.size()))) return;
        std::vector<int64_t> listed;
        for (size_t i = 0; i + 16 <= idx.size(); i += 16)
            if (IsFrameId(idx.data() + i)) listed.push_back(Le32(idx.data() + i + 8));
        // It lists the frames of the first RIFF part (the later parts have indexes of their own).
        bool same = listed.size() == firstPartFrames_;
        if (same) {
            // Offsets count from the file start or from the 'movi' type of the first movi list.
            const int64_t first = layout_.frames[0].dataAt - 8;
            const int64_t base = listed[0] == first ? 0 : firstMoviAt_ + 8;
            for (size_t i = 0; i < listed.size() && same; ++i) same = base + listed[i] == layout_.frames[i].dataAt - 8;
        }
        if (!same)
            problems_ << QStringLiteral("its index (idx1) does not list the frame chunks where its movi list holds them");
    }

    void Summarize() {
        QStringList out;
        const bool indexMissing = indexAt_ < 0 && !layout_.frames.empty();
        if (layout_.claimedEnd > size_ && (layout_.truncated || indexMissing || indexCut_)) {
            QString cut = QStringLiteral("the file looks cut; its chunks claim %1 bytes, but the file holds only %2 bytes")
                              .arg(layout_.claimedEnd)
                              .arg(size_);
            if (!layout_.truncated && indexCut_) cut += QStringLiteral(", and its index (idx1) is cut short");
            else if (!layout_.truncated && indexMissing) cut += QStringLiteral(", and its index (idx1) is missing");
            out << cut;
        } else if (riffPastEnd_) {
            out << QStringLiteral("its RIFF header gives the size %1, more than the %2 bytes that follow it in the file")
                       .arg(riffSize_)
                       .arg(size_ - 8);
        }
        layout_.problems = out + problems_;
    }

    QFile file_;
    int64_t size_ = 0;
    AviLayout layout_;
    QStringList problems_;
    char videoId_[2] = {0, 0};
    int64_t firstMoviAt_ = -1;
    size_t firstPartFrames_ = 0;
    int64_t moviStop_ = 0;
    int64_t indexAt_ = -1;
    uint32_t indexSize_ = 0;
    bool indexCut_ = false;
    bool riffPastEnd_ = false;
    uint32_t riffSize_ = 0;
};

}  // namespace

int AviLayout::FrameAt(int64_t dataAt, int hint) const {
    if (hint >= 1 && size_t(hint) <= frames.size() && frames[size_t(hint) - 1].dataAt == dataAt) return hint;
    const auto it = std::lower_bound(frames.begin(), frames.end(), dataAt,
                                     [](const AviFrameChunk& c, int64_t at) { return c.dataAt < at; });
    return it != frames.end() && it->dataAt == dataAt ? int(it - frames.begin()) + 1 : 0;
}

AviLayout ScanAviLayout(const QString& fileName) { return Scanner(fileName).Run(); }
