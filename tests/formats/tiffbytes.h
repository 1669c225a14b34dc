// The bytes of little-endian classic TIFF files, for tests that damage a file written whole: the
// offsets of the directories in file order, a tag's entry, and changes to them.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace tiffbytes {

inline uint32_t Le32(const QByteArray& b, qsizetype at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
inline uint16_t Le16(const QByteArray& b, qsizetype at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
inline void Put32(QByteArray& b, qsizetype at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i) & 0xff);
}
inline std::vector<qsizetype> Directories(const QByteArray& b) {
    std::vector<qsizetype> dirs;
    for (uint32_t at = Le32(b, 4); at != 0 && dirs.size() < 1000; at = Le32(b, at + 2 + 12 * Le16(b, at)))
        dirs.push_back(at);
    return dirs;
}
// Where the directory at `dir` keeps the offset of the next one.
inline qsizetype NextDirectoryEntry(const QByteArray& b, qsizetype dir) { return dir + 2 + 12 * Le16(b, dir); }
inline qsizetype TagEntry(const QByteArray& b, qsizetype dir, uint16_t tag) {
    for (int i = 0; i < Le16(b, dir); ++i)
        if (Le16(b, dir + 2 + 12 * i) == tag) return dir + 2 + 12 * i;
    return -1;
}
// Sets a tag of one directory to one LONG value.
inline void SetTag(QByteArray& b, qsizetype dir, uint16_t tag, uint32_t value) {
    const qsizetype e = TagEntry(b, dir, tag);
    ASSERT_GE(e, 0) << tag;
    b[e + 2] = 4;  // LONG
    b[e + 3] = 0;
    Put32(b, e + 4, 1);
    Put32(b, e + 8, value);
}

}  // namespace tiffbytes
