// Reads the chunk structure of a RIFF file through seeks, so tests can check files of any size.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <vector>

namespace mediatest {

struct RiffChunk {
    qint64 at = 0;        // offset of the chunk id
    QByteArray id;        // "RIFF", "LIST", "00db", ...
    uint32_t size = 0;    // the size field
    QByteArray listType;  // for RIFF and LIST
    qint64 DataAt() const { return at + 8; }
    qint64 End() const { return at + 8 + size + (size & 1); }
};

inline uint32_t ReadLe32(QIODevice& f, qint64 at) {
    f.seek(at);
    const QByteArray b = f.read(4);
    if (b.size() != 4) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData());
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t ReadLe64(QIODevice& f, qint64 at) {
    return ReadLe32(f, at) | (uint64_t(ReadLe32(f, at + 4)) << 32);
}
inline QByteArray ReadAt(QIODevice& f, qint64 at, qint64 n) {
    f.seek(at);
    return f.read(n);
}

// The chunks lying directly in [from, to); stops at a chunk that does not fit.
inline std::vector<RiffChunk> Chunks(QIODevice& f, qint64 from, qint64 to) {
    std::vector<RiffChunk> out;
    for (qint64 at = from; at + 8 <= to;) {
        RiffChunk c;
        c.at = at;
        c.id = ReadAt(f, at, 4);
        c.size = ReadLe32(f, at + 4);
        if (c.id == "RIFF" || c.id == "LIST") c.listType = ReadAt(f, at + 8, 4);
        if (c.End() > to || c.id.size() != 4) break;
        out.push_back(c);
        at = c.End();
    }
    return out;
}
// The chunks inside a RIFF or LIST chunk.
inline std::vector<RiffChunk> Children(QIODevice& f, const RiffChunk& list) {
    return Chunks(f, list.at + 12, list.End());
}
inline const RiffChunk* Find(const std::vector<RiffChunk>& chunks, const QByteArray& id,
                             const QByteArray& listType = {}) {
    for (const RiffChunk& c : chunks)
        if (c.id == id && (listType.isEmpty() || c.listType == listType)) return &c;
    return nullptr;
}

// What CheckOpenDml found in a file.
struct OpenDmlLayout {
    int parts = 0;            // RIFF parts: 'AVI ' then 'AVIX'
    int firstPartFrames = 0;  // frames of the first part (avih, idx1)
    int totalFrames = 0;      // strh length, dmlh, the sum of the standard indexes
    std::vector<qint64> frameDataAt;  // data offset of every frame, in order
    std::vector<uint32_t> frameBytes;
    qint64 largestPart = 0;   // bytes of the largest RIFF part
};

// Checks an AVI of one video stream as the writer makes it. One part: a plain AVI whose 'movi'
// list holds only '00db' chunks, followed by 'idx1', with 'JUNK' where the OpenDML headers would
// be. More parts: an OpenDML AVI whose 'hdrl' holds avih, strl (strh, strf, indx) and odml/dmlh,
// every 'movi' list holds '00db' chunks and ends in its 'ix00', the first part ends in 'idx1'.
// Every index and count must agree with the chunks. Empty when all holds, else the first problem.
inline QString CheckOpenDml(QIODevice& f, OpenDmlLayout* layout) {
    OpenDmlLayout l;
    const auto top = Chunks(f, 0, f.size());
    qint64 covered = 0;
    for (const RiffChunk& c : top) covered = c.End();
    if (top.empty() || covered != f.size()) return QStringLiteral("the RIFF parts do not cover the file");
    if (top[0].id != "RIFF" || top[0].listType != "AVI ") return QStringLiteral("the file does not start with RIFF AVI");
    const auto first = Children(f, top[0]);
    const RiffChunk* hdrl = Find(first, "LIST", "hdrl");
    if (!hdrl) return QStringLiteral("no hdrl");
    const auto hdr = Children(f, *hdrl);
    const RiffChunk* avih = Find(hdr, "avih");
    const RiffChunk* strl = Find(hdr, "LIST", "strl");
    const bool openDml = top.size() > 1;
    const RiffChunk* odml = openDml ? Find(hdr, "LIST", "odml") : Find(hdr, "JUNK");
    if (!avih || !strl || !odml || ReadAt(f, odml->at + 8, 8) != "odmldmlh")
        return QStringLiteral("avih, strl or the odml room missing");
    const auto sl = Children(f, *strl);
    const RiffChunk* strh = Find(sl, "strh");
    const RiffChunk* indx = Find(sl, openDml ? "indx" : "JUNK");
    if (!strh || !Find(sl, "strf") || !indx) return QStringLiteral("strh, strf or the indx room missing");
    if (!openDml && (Find(sl, "indx") || Find(hdr, "LIST", "odml")))
        return QStringLiteral("OpenDML headers in a file of one part");
    const qint64 dmlhData = odml->at + 12 + 8;

    std::vector<RiffChunk> ixChunks;
    std::vector<int> ixFrames;
    for (size_t p = 0; p < top.size(); ++p) {
        const RiffChunk& riff = top[p];
        if (riff.id != "RIFF" || riff.listType != (p == 0 ? QByteArray("AVI ") : QByteArray("AVIX")))
            return QStringLiteral("part %1 is not RIFF %2").arg(p + 1).arg(p == 0 ? "AVI " : "AVIX");
        l.largestPart = std::max(l.largestPart, riff.End() - riff.at);
        const auto kids = p == 0 ? first : Children(f, riff);
        const RiffChunk* movi = Find(kids, "LIST", "movi");
        if (!movi) return QStringLiteral("part %1 has no movi list").arg(p + 1);
        const auto frames = Children(f, *movi);
        const qint64 base = movi->at + 8;
        if (!openDml) {
            for (const RiffChunk& c : frames) {
                if (c.id != "00db") return QStringLiteral("the movi list holds a %1 chunk").arg(QString(c.id));
                l.frameDataAt.push_back(c.DataAt());
                l.frameBytes.push_back(c.size);
            }
        } else if (frames.empty() || frames.back().id != "ix00") {
            return QStringLiteral("part %1 does not end in ix00").arg(p + 1);
        }
        const int n = static_cast<int>(frames.size()) - (openDml ? 1 : 0);
        const RiffChunk& ix = frames.back();
        if (openDml && (ReadLe32(f, ix.at + 8) != (2u | (1u << 24)) || ReadLe32(f, ix.at + 12) != uint32_t(n) ||
            ReadAt(f, ix.at + 16, 4) != "00db" || ReadLe64(f, ix.at + 20) != uint64_t(base) ||
            ix.size != uint32_t(24 + 8 * n)))
            return QStringLiteral("the ix00 header of part %1 is wrong").arg(p + 1);
        const QByteArray entries = openDml ? ReadAt(f, ix.at + 32, 8 * qint64(n)) : QByteArray();
        for (int i = 0; i < n && openDml; ++i) {
            const RiffChunk& c = frames[i];
            if (c.id != "00db") return QStringLiteral("part %1 holds a %2 chunk").arg(p + 1).arg(QString(c.id));
            const auto* e = reinterpret_cast<const uint8_t*>(entries.constData() + 8 * i);
            const uint32_t off = e[0] | (e[1] << 8) | (e[2] << 16) | (uint32_t(e[3]) << 24);
            const uint32_t size = e[4] | (e[5] << 8) | (e[6] << 16) | (uint32_t(e[7]) << 24);
            if (base + off != c.DataAt() || size != c.size)
                return QStringLiteral("ix00 entry %1 of part %2 is wrong").arg(i).arg(p + 1);
            l.frameDataAt.push_back(c.DataAt());
            l.frameBytes.push_back(c.size);
        }
        if (p == 0) {
            l.firstPartFrames = n;
            if (kids.back().id != "idx1" || kids.back().size != uint32_t(16 * n))
                return QStringLiteral("the first part does not end in an idx1 of its frames");
            const QByteArray idx = ReadAt(f, kids.back().DataAt(), 16 * qint64(n));
            for (int i = 0; i < n; ++i) {
                const auto* e = reinterpret_cast<const uint8_t*>(idx.constData() + 16 * i);
                auto u32 = [&](int k) { return e[k] | (e[k + 1] << 8) | (e[k + 2] << 16) | (uint32_t(e[k + 3]) << 24); };
                if (QByteArray(reinterpret_cast<const char*>(e), 4) != "00db" || u32(4) != 0x10u ||
                    base + u32(8) != frames[i].at || u32(12) != frames[i].size)
                    return QStringLiteral("idx1 entry %1 is wrong").arg(i);
            }
        }
        ixChunks.push_back(ix);
        ixFrames.push_back(n);
        l.totalFrames += n;
    }
    l.parts = static_cast<int>(top.size());
    if (ReadLe32(f, avih->at + 8 + 16) != uint32_t(l.firstPartFrames))
        return QStringLiteral("avih does not count the frames of the first part");
    if (ReadLe32(f, strh->at + 8 + 32) != uint32_t(l.totalFrames)) return QStringLiteral("strh length is wrong");
    if (!openDml) {
        if (layout) *layout = l;
        return {};
    }
    // The super index names every part's standard index.
    if (ReadLe32(f, indx->at + 8) != 4u || ReadLe32(f, indx->at + 12) != uint32_t(l.parts) ||
        ReadAt(f, indx->at + 16, 4) != "00db")
        return QStringLiteral("the indx header is wrong");
    for (int p = 0; p < l.parts; ++p) {
        const qint64 e = indx->at + 32 + 16 * qint64(p);
        if (ReadLe64(f, e) != uint64_t(ixChunks[p].at) || ReadLe32(f, e + 8) != ixChunks[p].size + 8 ||
            ReadLe32(f, e + 12) != uint32_t(ixFrames[p]))
            return QStringLiteral("indx entry %1 is wrong").arg(p);
    }
    if (ReadLe32(f, dmlhData) != uint32_t(l.totalFrames)) return QStringLiteral("dmlh total frames is wrong");
    if (layout) *layout = l;
    return {};
}

}  // namespace mediatest
