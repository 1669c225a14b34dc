/*
 * Reads a zip held in memory by finding its end record, walking the central directory and slicing
 * each entry's packed bytes from behind its local header, and inflates an entry with a check of
 * size and CRC. ZipWriter writes a new zip into a WholeFile: AddStored copies an entry as it is,
 * while Begin, Add in pieces and End deflate a new entry as its bytes come and then patch its CRC
 * and sizes into its local header. Each entry's header offset goes into written_, from which
 * Finish, called last, writes the central directory and end record.
 */
#include "formats/zippackage.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "core/wholefile.h"

namespace {

// Little-endian reads: bytes 0x50 0x4B give 0x4B50.
uint16_t U16(const char* p) { return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8); }
uint32_t U32(const char* p) { return uint32_t(U16(p)) | uint32_t(U16(p + 2)) << 16; }
void Put16(QByteArray& b, uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); }
void Put32(QByteArray& b, uint32_t v) { Put16(b, uint16_t(v & 0xFFFF)), Put16(b, uint16_t(v >> 16)); }

constexpr uint32_t kLocal = 0x04034b50, kCentral = 0x02014b50, kEnd = 0x06054b50;

}  // namespace

bool ReadZip(const QByteArray& zip, std::vector<ZipEntry>* entries, QString* why) {
    const auto bad = [&](const char* what) {
        if (why) *why = QString::fromLatin1(what);
        return false;
    };
    const int64_t n = zip.size();
    const char* z = zip.constData();
    // The end record: the last signature within its size plus the longest comment.
    int64_t end = -1;
    // The end record is 22 bytes plus a comment of at most 65535, so the scan runs back from n -
    // 22 over that window; a file under 22 bytes never enters the loop.
    for (int64_t at = n - 22; at >= 0 && at >= n - 22 - 65535; --at)
        if (U32(z + at) == kEnd) {
            end = at;
            break;
        }
    if (end < 0) return bad("no zip end record");
    // Entry count at 10, directory size at 12, directory offset at 16; the disk numbers at 4 and 6
    // must be 0.
    const uint32_t count = U16(z + end + 10), dirSize = U32(z + end + 12), dirAt = U32(z + end + 16);
    if (U16(z + end + 4) != 0 || U16(z + end + 6) != 0 || count == 0xFFFF || dirAt == 0xFFFFFFFF)
        return bad("a multi-part or zip64 archive");
    if (int64_t(dirAt) + dirSize > end) return bad("the central directory lies outside the file");
    entries->clear();
    int64_t at = dirAt;
    for (uint32_t i = 0; i < count; ++i) {
        // A central header has 46 fixed bytes before its name, extra field and comment.
        if (at + 46 > end || U32(z + at) != kCentral) return bad("a damaged central directory");
        ZipEntry e;
        e.madeBy = U16(z + at + 4);
        e.needed = U16(z + at + 6);
        e.flags = U16(z + at + 8);
        e.method = U16(z + at + 10);
        e.time = U16(z + at + 12);
        e.date = U16(z + at + 14);
        e.crc = U32(z + at + 16);
        e.packedSize = U32(z + at + 20);
        e.size = U32(z + at + 24);
        const uint16_t nameLen = U16(z + at + 28), extraLen = U16(z + at + 30), commentLen = U16(z + at + 32);
        e.internalAttributes = U16(z + at + 36);
        e.externalAttributes = U32(z + at + 38);
        const uint32_t local = U32(z + at + 42);
        if (at + 46 + nameLen + extraLen + commentLen > end) return bad("a damaged central directory");
        e.name = QByteArray(z + at + 46, nameLen);
        if (e.flags & 1) return bad("an encrypted entry");
        // The data starts after the local header's 30 bytes and its own name and extra lengths at
        // 26 and 28, which can differ from the central ones.
        if (int64_t(local) + 30 > n || U32(z + local) != kLocal) return bad("a damaged local header");
        const int64_t data = int64_t(local) + 30 + U16(z + local + 26) + U16(z + local + 28);
        // The packed size comes from the central directory, which holds it even when the local
        // header defers it to a data descriptor.
        if (data + e.packedSize > n) return bad("an entry runs past the end of the file");
        e.packed = QByteArray(z + data, e.packedSize);
        entries->push_back(std::move(e));
        at += 46 + nameLen + extraLen + commentLen;
    }
    return true;
}

bool UnpackZipEntry(const ZipEntry& e, QByteArray* bytes, QString* why) {
    bytes->clear();
    bool ok = false;
    // Method 0 is copied as it is, method 8 inflated; any other method fails.
    if (e.method == 0) {
        *bytes = e.packed;
        ok = true;
    } else if (e.method == 8) {
        bytes->resize(qsizetype(e.size));
        z_stream s{};
        // -MAX_WBITS selects raw deflate with no zlib header; only a stream that ends and fills
        // exactly the recorded size counts.
        if (inflateInit2(&s, -MAX_WBITS) == Z_OK) {
            s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.packed.constData()));
            s.avail_in = uInt(e.packed.size());
            s.next_out = reinterpret_cast<Bytef*>(bytes->data());
            s.avail_out = uInt(bytes->size());
            ok = inflate(&s, Z_FINISH) == Z_STREAM_END && s.total_out == e.size;
            inflateEnd(&s);
        }
    }
    ok = ok && crc32(0, reinterpret_cast<const Bytef*>(bytes->constData()), uInt(bytes->size())) == e.crc;
    if (!ok && why) *why = QStringLiteral("the entry %1 does not unpack").arg(QString::fromUtf8(e.name));
    return ok;
}

struct ZipWriter::Stream {
    z_stream z{};
    bool open = false;
    // deflateEnd runs only after deflateInit2 succeeded, which sets open.
    ~Stream() {
        if (open) deflateEnd(&z);
    }
};

ZipWriter::ZipWriter(WholeFile& out) : out_(out) {}
ZipWriter::~ZipWriter() = default;

// The extra length is written 0, so only the name follows. Begin writes zero CRC and sizes here
// for End to patch.
bool ZipWriter::Header(const ZipEntry& e, QString* reason) {
    QByteArray h;
    Put32(h, kLocal);
    Put16(h, e.needed);
    Put16(h, uint16_t(e.flags & ~8u));  // sizes stand in the header, no descriptor follows
    Put16(h, e.method);
    Put16(h, e.time);
    Put16(h, e.date);
    Put32(h, e.crc);
    Put32(h, e.packedSize);
    Put32(h, e.size);
    Put16(h, uint16_t(e.name.size()));
    Put16(h, 0);
    h.append(e.name);
    return out_.Write(h, reason);
}

bool ZipWriter::AddStored(const ZipEntry& entry, QString* reason) {
    // The header offset is taken before writing, for the central directory; the copy kept drops
    // the packed bytes.
    const int64_t at = out_.Size();
    if (!Header(entry, reason) || !out_.Write(entry.packed, reason)) return false;
    ZipEntry kept = entry;
    kept.packed.clear();
    written_.emplace_back(std::move(kept), at);
    return true;
}

bool ZipWriter::Begin(const ZipEntry& like, QString* reason) {
    current_ = like;
    current_.packed.clear();
    // A new entry is always deflated; CRC and sizes start at zero and build up through Add.
    current_.method = 8;
    current_.crc = 0;
    current_.packedSize = current_.size = 0;
    currentAt_ = out_.Size();
    packed_ = size_ = 0;
    stream_ = std::make_unique<Stream>();
    // Raw deflate, matching what UnpackZipEntry inflates.
    if (deflateInit2(&stream_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        if (reason) *reason = QStringLiteral("the compressor could not start");
        return false;
    }
    stream_->open = true;
    return Header(current_, reason);
}

bool ZipWriter::Deflate(const char* data, int64_t n, bool finish, QString* reason) {
    z_stream& z = stream_->z;
    char out[65536];
    while (n > 0 || finish) {
        // avail_in is a uInt, so input goes to zlib in pieces of at most 1 GiB.
        const uInt piece = uInt(std::min<int64_t>(n, 1 << 30));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = piece;
        // Z_FINISH is asked only with the last piece; End's call with no data has piece 0 = n and
        // finishes at once.
        const bool last = finish && piece == n;
        int r;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            const int64_t made = int64_t(sizeof out) - z.avail_out;
            if (made > 0 && !out_.Write(out, made, reason)) return false;
            packed_ += uint64_t(made);
        } while (z.avail_out == 0 || (last && r != Z_STREAM_END));
        data += piece;
        n -= piece;
        if (last) break;
    }
    return true;
}

bool ZipWriter::Add(const char* data, int64_t n, QString* reason) {
    // CRC and size build up piece by piece over the uncompressed bytes; an empty piece skips the
    // compressor.
    current_.crc = uint32_t(crc32_z(current_.crc, reinterpret_cast<const Bytef*>(data), size_t(n)));
    size_ += uint64_t(n);
    return n == 0 || Deflate(data, n, false, reason);
}

bool ZipWriter::End(QString* reason) {
    if (!Deflate(nullptr, 0, true, reason)) return false;
    stream_.reset();
    // The header fields are 32-bit, so a larger part fails.
    if (size_ > 0xFFFFFFFFu || packed_ > 0xFFFFFFFFu) {
        if (reason) *reason = QStringLiteral("the part %1 is larger than 4 GB").arg(QString::fromUtf8(current_.name));
        return false;
    }
    current_.packedSize = uint32_t(packed_);
    current_.size = uint32_t(size_);
    QByteArray fields;
    Put32(fields, current_.crc);
    Put32(fields, current_.packedSize);
    Put32(fields, current_.size);
    // CRC, packed size and size lie together at offset 14 of the local header, after signature,
    // version, flags, method, time and date, so one write patches all three.
    if (!out_.WriteAt(currentAt_ + 14, fields.constData(), fields.size(), reason)) return false;
    written_.emplace_back(current_, currentAt_);
    return true;
}

bool ZipWriter::Finish(QString* reason) {
    const int64_t dirAt = out_.Size();
    QByteArray d;
    for (const auto& [e, at] : written_) {
        Put32(d, kCentral);
        Put16(d, e.madeBy);
        Put16(d, e.needed);
        Put16(d, uint16_t(e.flags & ~8u));
        Put16(d, e.method);
        Put16(d, e.time);
        Put16(d, e.date);
        Put32(d, e.crc);
        Put32(d, e.packedSize);
        Put32(d, e.size);
        Put16(d, uint16_t(e.name.size()));
        Put16(d, 0);
        Put16(d, 0);
        Put16(d, 0);
        Put16(d, e.internalAttributes);
        Put32(d, e.externalAttributes);
        Put32(d, uint32_t(at));
        d.append(e.name);
    }
    // The end record holds a 32-bit directory offset and 16-bit counts; anything beyond them
    // fails.
    if (dirAt > 0xFFFFFFFF || written_.size() > 0xFFFF) {
        if (reason) *reason = QStringLiteral("the workbook is larger than 4 GB");
        return false;
    }
    QByteArray end;
    Put32(end, kEnd);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, uint16_t(written_.size()));
    Put16(end, uint16_t(written_.size()));
    Put32(end, uint32_t(d.size()));
    Put32(end, uint32_t(dirAt));
    Put16(end, 0);
    return out_.Write(d, reason) && out_.Write(end, reason);
}
