// TAviFromBitmaps: writes a sequence of pictures as the video stream of an AVI file. The caller
// names the file, the codec and the frame rate; the file is opened when the first picture arrives,
// whose size and bits per pixel fix the stream format. Releasing the writer (or CloseMovie) after a
// complete write puts the file in place; until then it is written beside the target under a
// temporary name, so a failed or unfinished clip never appears under the chosen name and an
// earlier file of that name stays as it was.
//
// Usage: CreateAviFile, any number of AppendNewFrame calls (each S_OK or E_FAIL; after the first
// failure every call fails and GetLastErrorMessage tells why), then CloseMovie or release.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "movie/avifrombitmaps.h writes files through the platform layer, above this layer"
#endif

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "movie/vfw.h"

class TAviFromBitmaps : public QObject {
public:
    // Create: state 1 (waiting for the first frame), rate and scale 1, "Method Succeeded".
    explicit TAviFromBitmaps(QObject* AOwner = nullptr);
    // CreateAviFile: a writer for lpszFileName with the codec and frame rate; nothing is opened yet.
    static TAviFromBitmaps* CreateAviFile(QObject* AOwner, const QString& lpszFileName, uint32_t dwCodec,
                                          uint32_t dwFrameRate, uint32_t dwFrameScale);
    // Destroy: CloseMovie; a complete clip is put in place.
    ~TAviFromBitmaps() override;

    // Bitmap form: the picture's rows, bottom row first, in its own bits per pixel (32 for the
    // 32-bit formats, 24 for BGR888 and RGB888; any other format is taken as 32-bit RGB).
    HRESULT AppendNewFrame(const QImage& ABitmap);
    // Buffer form: nWidth x nHeight pixels of nBitsPerPixel, rows bottom first without gaps.
    HRESULT AppendNewFrame(int nWidth, int nHeight, const void* pBits, int nBitsPerPixel);

    QString GetLastErrorMessage() const { return m_szErrMsg; }
    // The system's reason behind the latest failure of a file operation, or empty.
    QString GetLastErrorDetail() const { return m_szErrDetail; }

    // Closes the writer (state 0) and releases everything, safe to call twice. A clip whose frames
    // were all written is completed and put in place: S_OK; E_FAIL with the message when that
    // fails. Without frames, or after a failure, nothing is left on disk and the result is S_OK
    // resp. E_FAIL as before.
    HRESULT CloseMovie();

    // Inspection.
    int32_t AppendState() const { return m_nAppendFuncSelector; }
    int32_t SampleCount() const { return m_lSample; }
    const AviStreamInfo& StreamInfo() const { return m_AviStreamInfo; }
    const AVICOMPRESSOPTIONS& CompressOptions() const { return m_AviCompressOptions; }
    QString FileName() const { return QString::fromLocal8Bit(m_szFileName); }

    static inline const QString kMsgSucceeded = QStringLiteral("Method Succeeded");
    static inline const QString kMsgDc = QStringLiteral("Unable to Create Compatible DC");
    static inline const QString kMsgHeap = QStringLiteral("Unable to Create Heap");
    static inline const QString kMsgAlloc = QStringLiteral("Unable to Allocate Memory on Heap");
    static inline const QString kMsgFile = QStringLiteral("Unable to Create the Movie File");
    static inline const QString kMsgStream = QStringLiteral("Unable to Create Video Stream in the Movie File");
    static inline const QString kMsgCompressed =
        QStringLiteral("Unable to Create Compressed Stream: Check your CODEC options");
    static inline const QString kMsgFormat = QStringLiteral("Unable to Set Video Stream Format");
    static inline const QString kMsgWrite = QStringLiteral("Unable to Write Video Stream to the output Movie File");

private:
    using AppendFrameRoutine = HRESULT (TAviFromBitmaps::*)(const QImage&);
    using AppendFrameBitsRoutine = HRESULT (TAviFromBitmaps::*)(int, int, const void*, int);

    HRESULT NoFrame(const QImage& bitmap);
    HRESULT FirstFrame(const QImage& bitmap);
    HRESULT NextFrame(const QImage& bitmap);
    HRESULT NoFrameBits(int nWidth, int nHeight, const void* pBits, int nBitsPerPixel);
    HRESULT FirstFrameBits(int nWidth, int nHeight, const void* pBits, int nBitsPerPixel);
    HRESULT NextFrameBits(int nWidth, int nHeight, const void* pBits, int nBitsPerPixel);
    HRESULT OpenMovieStream(int w, int h, int bpp);
    HRESULT WriteSample(const void* bits, int64_t bytes);
    void SetErrorText(const QString& s) { m_szErrMsg = s; }
    // Stores the message and the reason, drops the unfinished file, closes: E_FAIL.
    HRESULT Fail(const QString& message, const QString& detail = QString());

    // The frame buffer stands in for the device context and the private heap of the platform.
    std::vector<uint8_t> m_lpBits;
    int32_t m_lSample = 0;
    std::unique_ptr<AviFileWriter> m_pAviFile;  // the open file with its stream
    AviStreamInfo m_AviStreamInfo;
    AVICOMPRESSOPTIONS m_AviCompressOptions;
    uint32_t m_dwRate = 1;
    uint32_t m_dwScale = 1;
    uint32_t m_dwFCCHandler = 0;
    QByteArray m_szFileName;
    QString m_szErrMsg;
    QString m_szErrDetail;
    int32_t m_nAppendFuncSelector = 1;
    AppendFrameRoutine pAppendFrame[3];
    AppendFrameBitsRoutine pAppendFrameBits[3];
    // Format of the first frame (every later frame must match it).
    int m_nWidth = 0, m_nHeight = 0, m_nBitsPerPixel = 0;
};
