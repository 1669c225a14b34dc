/*
 * Writes a clip by sending each AppendNewFrame through two tables of member-function pointers
 * indexed by one shared state: 1 waits for the first frame, 2 writes frames, and 0 refuses
 * everything. The first frame of either form calls OpenMovieStream, which fixes size and bits per
 * pixel, allocates the zeroed frame buffer and creates the file, the stream and the format before
 * state 2 is set. Each later frame is checked against that format. A picture is turned into
 * bottom-up rows in the buffer, and then WriteSample writes it. Any failure goes through Fail,
 * which records the message, abandons the file and closes, leaving state 0.
 */
#include "movie/avifrombitmaps.h"

#include <QFile>
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "core/filenames.h"

namespace {

// Bits per pixel a picture is written with, and the picture in a layout whose rows can be copied.
int PictureBitsPerPixel(const QImage& image) {
    // Only the two 3-byte formats count as 24 bits; every other format, indexed or 16-bit ones
    // included, counts as 32, and NextFrame converts those to RGB32 before copying.
    switch (image.format()) {
        case QImage::Format_RGB888:
        case QImage::Format_BGR888:
            return 24;
        default:
            return 32;
    }
}

}  // namespace

TAviFromBitmaps::TAviFromBitmaps(QObject* AOwner) : QObject(AOwner) {
    m_szErrMsg = kMsgSucceeded;
    m_dwRate = 1;
    m_dwScale = 1;
    // Index 0 fails, 1 opens the stream and then writes, and 2 writes. Both tables share
    // m_nAppendFuncSelector, so after a first frame of either form the other form may follow as
    // long as size and bits per pixel match.
    pAppendFrame[0] = &TAviFromBitmaps::NoFrame;
    pAppendFrame[1] = &TAviFromBitmaps::FirstFrame;
    pAppendFrame[2] = &TAviFromBitmaps::NextFrame;
    pAppendFrameBits[0] = &TAviFromBitmaps::NoFrameBits;
    pAppendFrameBits[1] = &TAviFromBitmaps::FirstFrameBits;
    pAppendFrameBits[2] = &TAviFromBitmaps::NextFrameBits;
    m_nAppendFuncSelector = 1;
}

// Nothing touches the disk here. The name is kept encoded and decoded only when the first frame
// makes OpenMovieStream create the file. With a null AOwner the caller must delete the writer.
TAviFromBitmaps* TAviFromBitmaps::CreateAviFile(QObject* AOwner, const QString& lpszFileName, uint32_t dwCodec,
                                                uint32_t dwFrameRate, uint32_t dwFrameScale) {
    auto* w = new TAviFromBitmaps(AOwner);
    w->m_dwFCCHandler = dwCodec;
    w->m_dwRate = dwFrameRate;
    w->m_dwScale = dwFrameScale;
    w->m_szFileName = EncodeFileName(lpszFileName);
    return w;
}

TAviFromBitmaps::~TAviFromBitmaps() { CloseMovie(); }

HRESULT TAviFromBitmaps::AppendNewFrame(const QImage& ABitmap) {
    return (this->*pAppendFrame[m_nAppendFuncSelector])(ABitmap);
}

HRESULT TAviFromBitmaps::AppendNewFrame(int nWidth, int nHeight, const void* pBits, int nBitsPerPixel) {
    return (this->*pAppendFrameBits[m_nAppendFuncSelector])(nWidth, nHeight, pBits, nBitsPerPixel);
}

HRESULT TAviFromBitmaps::NoFrame(const QImage&) { return E_FAIL; }
HRESULT TAviFromBitmaps::NoFrameBits(int, int, const void*, int) { return E_FAIL; }

HRESULT TAviFromBitmaps::FirstFrame(const QImage& bitmap) {
    // Nothing to read the bits of.
    if (bitmap.isNull()) return Fail(kMsgDc, QStringLiteral("the picture has no pixels"));
    // The state moves to 2 only once the stream is open; a failure inside OpenMovieStream has
    // already set state 0 through Fail, and the frame is not written.
    if (FAILED(OpenMovieStream(bitmap.width(), bitmap.height(), PictureBitsPerPixel(bitmap)))) return E_FAIL;
    m_nAppendFuncSelector = 2;
    return NextFrame(bitmap);
}

HRESULT TAviFromBitmaps::FirstFrameBits(int nWidth, int nHeight, const void* pBits, int nBitsPerPixel) {
    if (FAILED(OpenMovieStream(nWidth, nHeight, nBitsPerPixel))) return E_FAIL;
    m_nAppendFuncSelector = 2;
    return NextFrameBits(nWidth, nHeight, pBits, nBitsPerPixel);
}

HRESULT TAviFromBitmaps::OpenMovieStream(int w, int h, int bpp) {
    // The frame buffer: its size must be a sensible number of bytes.
    const int64_t bytes = static_cast<int64_t>(w) * h * bpp / 8;
    const int64_t dibBytes = AviFileWriter::DibRowBytes(w, bpp) * h;
    // w and h are widened to 64 bits before multiplying, so 50000 x 50000 at 32 bits gives
    // 10,000,000,000 bytes and is refused instead of wrapping.
    if (w <= 0 || h <= 0 || bpp <= 0 || bpp % 8 != 0 || std::max(bytes, dibBytes) > INT32_MAX)
        return Fail(kMsgHeap, QStringLiteral("a frame of %1 x %2 pixels at %3 bits per pixel").arg(w).arg(h).arg(bpp));
    try {
        // The buffer is zero-filled and NextFrame writes only the pixel bytes of each row, so the
        // padding bytes stay zero for every frame.
        m_lpBits.assign(static_cast<size_t>(std::max(bytes, dibBytes)), 0);
    } catch (const std::bad_alloc&) {
        return Fail(kMsgAlloc, QStringLiteral("%1 bytes for one frame").arg(std::max(bytes, dibBytes)));
    }
    m_nWidth = w;
    m_nHeight = h;
    m_nBitsPerPixel = bpp;

    QString error;
    m_pAviFile = std::make_unique<AviFileWriter>();
    // The file is created only after the buffer exists, so an allocation failure leaves nothing on
    // disk; every later failure hands the open writer to Fail.
    if (!m_pAviFile->Create(DecodeFileName(m_szFileName), &error)) return Fail(kMsgFile, error);

    m_AviStreamInfo = AviStreamInfo();
    std::memset(m_AviStreamInfo.szName, 0, sizeof m_AviStreamInfo.szName);
    m_AviStreamInfo.fccType = streamtypeVIDEO;
    m_AviStreamInfo.fccHandler = m_dwFCCHandler;
    m_AviStreamInfo.dwScale = m_dwScale;
    m_AviStreamInfo.dwRate = m_dwRate;
    m_AviStreamInfo.dwQuality = 0xFFFFFFFFu;
    m_AviStreamInfo.dwSuggestedBufferSize = static_cast<uint32_t>(static_cast<int64_t>(w) * h * (bpp / 8));
    m_AviStreamInfo.rcFrame[0] = 0;
    m_AviStreamInfo.rcFrame[1] = 0;
    m_AviStreamInfo.rcFrame[2] = w;
    m_AviStreamInfo.rcFrame[3] = h;
    std::strncpy(m_AviStreamInfo.szName, "Video Stream", sizeof m_AviStreamInfo.szName);
    if (!m_pAviFile->CreateStream(m_AviStreamInfo, &error)) return Fail(kMsgStream, error);

    m_AviCompressOptions = AVICOMPRESSOPTIONS();
    m_AviCompressOptions.fccType = streamtypeVIDEO;
    m_AviCompressOptions.fccHandler = m_AviStreamInfo.fccHandler;
    m_AviCompressOptions.dwKeyFrameEvery = 1;
    m_AviCompressOptions.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
    // The codec is checked after the file and the stream exist, so this refusal also goes through
    // Fail and drops the half-made file.
    if (!AviFileWriter::CanWriteCodec(m_AviCompressOptions.fccHandler)) {
        const uint32_t c = m_AviCompressOptions.fccHandler;
        const char code[5] = {char(c), char(c >> 8), char(c >> 16), char(c >> 24), 0};
        return Fail(kMsgCompressed, QStringLiteral("no compressor for the codec \"%1\"; only \"DIB \" (uncompressed) "
                                                   "is available")
                                        .arg(QString::fromLatin1(code, 4)));
    }

    AviBitmapInfoHeader header;
    header.biSize = 40;
    header.biWidth = w;
    // A positive height marks the rows as stored bottom row first, the order NextFrame writes.
    header.biHeight = h;
    header.biPlanes = 1;
    header.biBitCount = static_cast<uint16_t>(bpp);
    header.biCompression = 0;
    header.biSizeImage = static_cast<uint32_t>((bpp / 8) * static_cast<int64_t>(w) * h);
    if (!m_pAviFile->SetFormat(header, &error)) return Fail(kMsgFormat, error);
    return S_OK;
}

HRESULT TAviFromBitmaps::NextFrame(const QImage& bitmap) {
    const int bpp = PictureBitsPerPixel(bitmap);
    if (bitmap.width() != m_nWidth || bitmap.height() != m_nHeight || bpp != m_nBitsPerPixel)
        return Fail(kMsgWrite, QStringLiteral("frame %1 is %2 x %3 pixels at %4 bits, the clip's frames are %5 x %6 "
                                              "at %7 bits")
                                   .arg(m_lSample + 1)
                                   .arg(bitmap.width())
                                   .arg(bitmap.height())
                                   .arg(bpp)
                                   .arg(m_nWidth)
                                   .arg(m_nHeight)
                                   .arg(m_nBitsPerPixel));
    QImage converted;
    const QImage* src = &bitmap;
    const QImage::Format f = bitmap.format();
    // Formats counted as 32-bit that are not 4-byte RGB pixels are converted into a local copy;
    // the caller's picture stays unchanged.
    if (bpp == 32 && f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 &&
        f != QImage::Format_ARGB32_Premultiplied) {
        converted = bitmap.convertToFormat(QImage::Format_RGB32);
        src = &converted;
    }
    // Rows bottom first, each padded to 4 bytes, blue-green-red(-x) per pixel.
    const int64_t row = AviFileWriter::DibRowBytes(m_nWidth, bpp);
    const size_t pixelBytes = static_cast<size_t>(m_nWidth) * (bpp / 8);
    for (int y = 0; y < m_nHeight; ++y) {
        const uchar* s = src->constScanLine(m_nHeight - 1 - y);
        uint8_t* d = m_lpBits.data() + y * row;
        // RGB888 stores red, green, blue, so the outer bytes swap: bytes 10, 20, 30 become 30, 20,
        // 10. BGR888 and the 32-bit formats are copied as they are.
        if (f == QImage::Format_RGB888) {
            for (int x = 0; x < m_nWidth; ++x) {
                d[3 * x] = s[3 * x + 2];
                d[3 * x + 1] = s[3 * x + 1];
                d[3 * x + 2] = s[3 * x];
            }
        } else {
            std::memcpy(d, s, pixelBytes);
        }
    }
    // The padded rows are written: 3 x 2 pixels at 24 bits have 9 pixel bytes per row, padded to
    // 12, so 24 bytes go out.
    return WriteSample(m_lpBits.data(), row * m_nHeight);
}

HRESULT TAviFromBitmaps::NextFrameBits(int nWidth, int nHeight, const void* pBits, int nBitsPerPixel) {
    if (nWidth != m_nWidth || nHeight != m_nHeight || nBitsPerPixel != m_nBitsPerPixel || !pBits)
        return Fail(kMsgWrite, pBits ? QStringLiteral("frame %1 is %2 x %3 pixels at %4 bits, the clip's frames are "
                                                      "%5 x %6 at %7 bits")
                                           .arg(m_lSample + 1)
                                           .arg(nWidth)
                                           .arg(nHeight)
                                           .arg(nBitsPerPixel)
                                           .arg(m_nWidth)
                                           .arg(m_nHeight)
                                           .arg(m_nBitsPerPixel)
                                     : QStringLiteral("frame %1 has no pixels").arg(m_lSample + 1));
    // The caller's bytes go out unchanged, without flipping or padding.
    return WriteSample(pBits, static_cast<int64_t>(nWidth) * nHeight * nBitsPerPixel / 8);
}

HRESULT TAviFromBitmaps::WriteSample(const void* bits, int64_t bytes) {
    QString error;
    if (!m_pAviFile->WriteSample(bits, bytes, &error)) return Fail(kMsgWrite, error);
    // The count rises only after a successful write, so m_lSample + 1 in the messages is the
    // 1-based number of the refused frame.
    ++m_lSample;
    return S_OK;
}

HRESULT TAviFromBitmaps::Fail(const QString& message, const QString& detail) {
    SetErrorText(message);
    m_szErrDetail = detail;
    // Abandon runs before CloseMovie, so an unfinished clip is dropped instead of being closed as
    // complete.
    if (m_pAviFile) m_pAviFile->Abandon();
    CloseMovie();
    return E_FAIL;
}

HRESULT TAviFromBitmaps::CloseMovie() {
    // State 0 comes first, so later AppendNewFrame calls return E_FAIL even when closing fails.
    m_nAppendFuncSelector = 0;
    if (m_pAviFile) {
        if (m_pAviFile->IsOpen()) {
            QString error;
            if (!m_pAviFile->Close(&error)) {
                SetErrorText(kMsgWrite);
                m_szErrDetail = error;
            }
        }
        m_pAviFile.reset();
    }
    // Swapping with an empty vector releases the memory, which clear would keep.
    std::vector<uint8_t>().swap(m_lpBits);
    // An earlier failure's message stays, so a second call returns what the first returned.
    return m_szErrMsg == kMsgSucceeded ? S_OK : E_FAIL;
}
