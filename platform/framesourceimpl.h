// The state of a FrameSource (FrameSource::Impl), shared by the files of the FFmpeg reader:
// framesource.cpp opens the movie and decodes its packets into numbered frames, framesplit.cpp
// splits a decoded frame into the green and blue planes. Callers use platform/framesource.h.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "platform/framesourceimpl.h is a platform header (dialogs, message hooks, widgets, files), above this layer: return the outcome to the caller instead"
#endif

#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "formats/aviscan.h"
#include "platform/framesource.h"

struct FrameSource::Impl {
    QString fileName;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVCodecContext* lenient = nullptr;  // conceals errors: decodes what the strict decoder refused
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    int swsFormat = -1, swsRange = -1, swsSpace = -1;  // what the conversion was set up for
    std::vector<uint8_t> bgr;  // one converted frame for formats that are not split directly
    std::vector<uint8_t> chroma;  // two chroma rows at full width
    int bgrStride = 0;
    int stream = -1;
    int width = 0, height = 0;
    int headerFrames = 0;
    int framesRead = 0;
    bool haveFrame = false;
    bool draining = false;
    bool finished = false;
    bool endedEarly = false;
    bool inputEnded = false;
    int errorsWhileDraining = 0;
    bool intraOnly = false;  // every packet decodes to its own frame, in order
    bool jpeg = false;
    std::vector<int64_t> rawSizes;  // sizes an uncompressed frame may have (empty: compressed)
    int damagedPacket = 0;   // a chunk found damaged before decoding (its number), else 0
    std::vector<int> concealed, lost;
    QString lossReason;      // why the first lost frame was lost
    // Where the file places its frames: a packet is numbered by the chunk it came from.
    AviLayout layout;
    bool numberBySequence = false;  // the chunk table does not describe the packets: count them
    int lastNumber = 0;      // number of the last frame chunk taken from the file
    std::deque<int> pending; // numbers of the chunks handed to the decoder, awaiting their frames
    int number = 0;          // number of the frame on hand
    QStringList notes;

    // Notes frame n as lost (ascending, once); the reason of the first one is kept.
    void Lose(int n, const QString& why);
    // Why the reader passed over a frame chunk of the table.
    static QString Skipped(int n, const AviFrameChunk& c);
    // The number of the frame chunk a packet came from: its place in the chunk table, the chunks
    // passed over before it noted as lost. 0 for a packet that is no frame chunk of the file, or
    // one taken before: it is left out.
    int NumberPacket(const AVPacket* p);
    // At the end of the file: the chunks of the table after the last one taken were lost, up to
    // one cut off by the end of the file, where the movie ends.
    bool LoseTheRest();
    int TakePending();
    // The number of a decoded frame. Packets carry their number as timestamp: a decoder that does
    // not reorder frames hands it back, and numbers it skipped belong to frames it dropped. Frames
    // of a reordering decoder take the numbers in turn.
    int NumberFrame(const AVFrame* f);
    // The chunk table holds frame n whole (not cut off by the end of the file).
    bool Whole(int n) const;
    // Frames of whole chunks that the decoder never gave back.
    void LoseThePending();

    ~Impl();
    void Release();
};
