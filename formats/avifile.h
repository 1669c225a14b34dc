// Writes uncompressed AVI files: one 'vids' stream of 24- or 32-bit BI_RGB frames as '00db' chunks.
// A clip that fits into 1 GB is a plain AVI: RIFF 'AVI ' with an 'idx1' index (and two 'JUNK'
// chunks holding the room of the OpenDML headers). A longer clip becomes an OpenDML AVI: the first
// part keeps its 'idx1' for readers that know only that, the clip goes on in RIFF 'AVIX' parts of
// at most 1 GB each, every part's 'movi' list ends in an 'ix00' standard index, the stream header
// list holds the 'indx' super index over them and 'odml'/'dmlh' the total frame count.
// The file is built as a WholeFile and put in place by Close(), so a failure leaves neither a half
// file nor a damaged old one.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "formats/avifile.h is a file-format header of the platform layer (files, libtiff, libjpeg), above this layer: return the outcome to the caller instead"
#endif

#include <cstdint>
#include <memory>

#include <QString>

// Four-character code packed with the first character in the lowest byte.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr uint32_t kStreamTypeVideo = MakeFourCC('v', 'i', 'd', 's');
constexpr uint32_t kCodecDib = MakeFourCC('D', 'I', 'B', ' ');

// The stream values a caller chooses; the writer fills in the length and leaves the other fields 0.
struct AviStreamInfo {
    uint32_t fccType = kStreamTypeVideo;
    uint32_t fccHandler = kCodecDib;
    uint32_t dwScale = 1;
    uint32_t dwRate = 1;
    uint32_t dwQuality = 0xFFFFFFFFu;  // the default quality
    uint32_t dwSuggestedBufferSize = 0;
    int32_t rcFrame[4] = {0, 0, 0, 0};  // left, top, right, bottom
    char szName[64] = {};
};

// The 40-byte bitmap information header of the stream format.
struct AviBitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // positive: rows bottom first
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;  // BI_RGB
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0, biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0, biClrImportant = 0;
};

class AviFileWriter {
public:
    AviFileWriter();
    ~AviFileWriter();  // a file not closed is discarded
    AviFileWriter(const AviFileWriter&) = delete;
    AviFileWriter& operator=(const AviFileWriter&) = delete;

    // The three steps of starting a file, each false with *error naming the file and the reason:
    // create the file (beside the target), describe the stream, set its frame format (which writes
    // the headers). After a failure the writer has given up and every later call fails.
    bool Create(const QString& path, QString* error);
    bool CreateStream(const AviStreamInfo& info, QString* error);
    bool SetFormat(const AviBitmapInfoHeader& format, QString* error);
    // Whether frames of this codec can be written (uncompressed only: "DIB " or 0).
    static bool CanWriteCodec(uint32_t fccHandler) { return fccHandler == kCodecDib || fccHandler == 0; }

    // All three at once with the usual values: frames of width x height at bitsPerPixel (24 or 32),
    // rate / scale frames per second, handler "DIB ", stream name "Video Stream".
    bool Open(const QString& path, int width, int height, int bitsPerPixel, uint32_t rate, uint32_t scale,
              QString* error);
    bool Open(const QString& path, int width, int height, int bitsPerPixel, uint32_t framesPerSecond,
              QString* error) {
        return Open(path, width, height, bitsPerPixel, framesPerSecond, 1, error);
    }

    // Appends one frame of n bytes as the next sample (a key frame).
    bool WriteSample(const void* data, int64_t n, QString* error);
    // Appends one frame of FrameBytes() bytes: bottom-up DIB rows, each padded to a multiple of 4.
    bool AddFrame(const uint8_t* dibBits, QString* error) { return WriteSample(dibBits, FrameBytes(), error); }

    // Completes the indexes and the headers and puts the file in place.
    bool Close(QString* error);
    // Drops the unfinished file.
    void Abandon();

    bool IsOpen() const;
    int FrameCount() const;
    int RiffCount() const;  // RIFF parts so far: 1 for 'AVI ', one more per 'AVIX'
    int64_t FrameBytes() const;
    QString Path() const;

    // Bytes of one DIB row: width * bitsPerPixel / 8 rounded up to a multiple of 4.
    static int64_t DibRowBytes(int width, int bitsPerPixel) {
        return ((static_cast<int64_t>(width) * bitsPerPixel + 31) / 32) * 4;
    }

    // Largest RIFF part, headers and indexes included: 1 GB, as common readers expect of the first
    // part. Tests set a smaller one before Create to get several parts from a small clip.
    static constexpr int64_t kRiffLimit = int64_t(1) << 30;
    void SetRiffLimit(int64_t bytes) { riffLimit_ = bytes; }
    // Entries of the super index: parts a file can have (256 x 1 GB).
    static constexpr int kMaxRiffParts = 256;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    int64_t riffLimit_ = kRiffLimit;
};
