// Reading the entries of a small zip file held in memory, and writing a zip file entry by entry
// through a WholeFile: stored entries copied as they are, new ones deflated as their bytes come.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "formats/zippackage.h is a file-format header of the platform layer (zip files over zlib), above this layer"
#endif

#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

class WholeFile;

struct ZipEntry {
    QByteArray name;
    uint16_t madeBy = 20, needed = 20, flags = 0, method = 8, time = 0, date = 0;
    uint32_t crc = 0, packedSize = 0, size = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    QByteArray packed;  // the entry's bytes as stored (deflated for method 8)
};

// The entries of zip (no multi-part or zip64 archives, no encryption), in the order of its
// central directory; false with *why.
bool ReadZip(const QByteArray& zip, std::vector<ZipEntry>* entries, QString* why);
// The uncompressed bytes of an entry; false with *why when they do not inflate to its size and CRC.
bool UnpackZipEntry(const ZipEntry& entry, QByteArray* bytes, QString* why);

// Writes a zip file into out (already open); entries follow one another, Finish() writes the
// central directory. Failures give the file's reason.
class ZipWriter {
public:
    explicit ZipWriter(WholeFile& out);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // An entry copied as stored (its packed bytes, CRC and sizes).
    bool AddStored(const ZipEntry& entry, QString* reason);
    // A new deflated entry with the header fields of like (name, times, attributes): Begin, then
    // Add its bytes in pieces, then End.
    bool Begin(const ZipEntry& like, QString* reason);
    bool Add(const char* data, int64_t n, QString* reason);
    bool End(QString* reason);
    bool Finish(QString* reason);

private:
    bool Header(const ZipEntry& e, QString* reason);
    bool Deflate(const char* data, int64_t n, bool finish, QString* reason);
    WholeFile& out_;
    std::vector<std::pair<ZipEntry, int64_t>> written_;  // entries without packed bytes, header offsets
    struct Stream;
    std::unique_ptr<Stream> stream_;
    ZipEntry current_;
    int64_t currentAt_ = 0;
    uint64_t packed_ = 0, size_ = 0;
};
