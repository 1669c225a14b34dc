// Writes uncompressed AVI files (RIFF 'AVI ', one 'vids' stream with handler 'DIB ', 24 or 32
// bits per pixel, frames as '00db' chunks, an 'idx1' index). The file is built beside the target
// and renamed over it by Close(), so a failure leaves neither a half file nor a damaged old one.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "platform/avifile.h is a platform header (dialogs, message hooks, widgets, files), above this layer: return the outcome to the caller instead"
#endif

#include <cstdint>
#include <memory>

#include <QString>

class AviFileWriter {
public:
    AviFileWriter();
    ~AviFileWriter();  // a file not closed is discarded
    AviFileWriter(const AviFileWriter&) = delete;
    AviFileWriter& operator=(const AviFileWriter&) = delete;

    // Starts the file: frames of width x height at bitsPerPixel (24 or 32), rate / scale frames per
    // second. False with *error naming the file and the reason.
    bool Open(const QString& path, int width, int height, int bitsPerPixel, uint32_t rate, uint32_t scale,
              QString* error);
    bool Open(const QString& path, int width, int height, int bitsPerPixel, uint32_t framesPerSecond,
              QString* error) {
        return Open(path, width, height, bitsPerPixel, framesPerSecond, 1, error);
    }

    // Appends one frame: FrameBytes() bytes of bottom-up DIB rows, each row padded to a multiple
    // of 4 bytes. After a failure the file is discarded and every later call fails.
    bool AddFrame(const uint8_t* dibBits, QString* error);

    // Completes the index and the headers and puts the file in place.
    bool Close(QString* error);
    // Drops the unfinished file.
    void Abandon();

    bool IsOpen() const;
    int FrameCount() const;
    int64_t FrameBytes() const;

    // Bytes of one DIB row: width * bitsPerPixel / 8 rounded up to a multiple of 4.
    static int64_t DibRowBytes(int width, int bitsPerPixel) {
        return ((static_cast<int64_t>(width) * bitsPerPixel + 31) / 32) * 4;
    }

    // Largest file written: the RIFF 'AVI ' chunk of a plain AVI stays below 1 GB, as common
    // readers expect; longer clips would need the OpenDML extension.
    static constexpr int64_t kMaxFileBytes = int64_t(1) << 30;
    // A lower limit than kMaxFileBytes, so tests can reach it with small files. Set before Open.
    void SetMaxFileBytes(int64_t bytes) { maxFileBytes_ = bytes; }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    int64_t maxFileBytes_ = kMaxFileBytes;
};
