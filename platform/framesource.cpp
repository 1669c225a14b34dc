// The FFmpeg reader (FrameSource): the movie opened and checked (one AVI file, its video stream,
// its frame size and codec), then its packets decoded into frames numbered by the chunks they came
// from, the frames lost or concealed noted. Splitting a decoded frame into the planes is in
// framesplit.cpp.
#include "platform/framesource.h"
#include "formats/aviscan.h"
#include "platform/framesourceimpl.h"
#include "platform/moviefile.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// FFmpeg writes warnings about odd files to stderr on its own; the program reports errors itself.
void SilenceFFmpeg() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

QString AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// Sizes an uncompressed frame of w x h pixels may have: rows of ceil(w * bits / 8) bytes, the
// same rows padded to 4 bytes (bitmap rows), or the packed planes of the pixel format.
std::vector<int64_t> RawFrameSizes(const AVCodecParameters* par) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(par->format);
    int bits = par->bits_per_coded_sample;
    if (bits <= 0) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
        bits = desc ? av_get_bits_per_pixel(desc) : 0;
    }
    std::vector<int64_t> sizes;
    const int64_t w = par->width, h = par->height;
    if (bits > 0) {
        sizes.push_back((w * bits + 7) / 8 * h);
        sizes.push_back((w * bits + 31) / 32 * 4 * h);
    }
    const int packed = av_image_get_buffer_size(format, par->width, par->height, 1);
    if (packed > 0) sizes.push_back(packed);
    return sizes;
}

// A JPEG frame ends in its end-of-image marker (FF D9), perhaps followed by padding bytes.
bool EndsWithJpegEnd(const AVPacket* p) {
    int n = p->size;
    while (n > 0 && (p->data[n - 1] == 0x00 || p->data[n - 1] == 0xFF)) {
        if (n >= 2 && p->data[n - 1] == 0xD9) break;
        --n;
    }
    return n >= 2 && p->data[n - 2] == 0xFF && p->data[n - 1] == 0xD9;
}

}  // namespace

void FrameSource::Impl::Lose(int n, const QString& why) {
    const auto at = std::lower_bound(lost.begin(), lost.end(), n);
    if (at != lost.end() && *at == n) return;
    if (at == lost.begin()) lossReason = why;
    lost.insert(at, n);
}

QString FrameSource::Impl::Skipped(int n, const AviFrameChunk& c) {
    if (c.cut) return QStringLiteral("frame %1 is cut off by the end of the file").arg(n);
    if (!c.whole)
        return QStringLiteral("the chunk of frame %1 gives the size %2, which runs past the end of its list")
            .arg(n)
            .arg(c.size);
    if (c.size == 0) return QStringLiteral("the chunk of frame %1 is empty").arg(n);
    return QStringLiteral("the index of the file does not lead to frame %1").arg(n);
}

int FrameSource::Impl::NumberPacket(const AVPacket* p) {
    if (!numberBySequence) {
        const int n = layout.FrameAt(p->pos, lastNumber + 1);
        if (n > lastNumber) {
            for (int s = lastNumber + 1; s < n; ++s) Lose(s, Skipped(s, layout.frames[size_t(s) - 1]));
            lastNumber = n;
            return n;
        }
        if (n != 0 || lastNumber != 0) return 0;
        numberBySequence = true;  // not even the first packet is in the table
    }
    return ++lastNumber;
}

bool FrameSource::Impl::LoseTheRest() {
    if (numberBySequence) return false;
    for (size_t s = size_t(lastNumber) + 1; s <= layout.frames.size(); ++s) {
        if (layout.frames[s - 1].cut) return true;
        Lose(int(s), Skipped(int(s), layout.frames[s - 1]));
    }
    lastNumber = std::max(lastNumber, int(layout.frames.size()));
    return false;
}

int FrameSource::Impl::TakePending() {
    if (pending.empty()) return number + 1;
    const int n = pending.front();
    pending.pop_front();
    return n;
}

int FrameSource::Impl::NumberFrame(const AVFrame* f) {
    if (codec->has_b_frames == 0 && f->pts != AV_NOPTS_VALUE &&
        std::find(pending.begin(), pending.end(), f->pts) != pending.end()) {
        const int n = int(f->pts);
        for (; pending.front() != n; pending.pop_front())
            Lose(pending.front(), QStringLiteral("frame %1 cannot be decoded").arg(pending.front()));
        pending.pop_front();
        return n;
    }
    return TakePending();
}

bool FrameSource::Impl::Whole(int n) const {
    return !numberBySequence && n >= 1 && size_t(n) <= layout.frames.size() && !layout.frames[size_t(n) - 1].cut;
}

void FrameSource::Impl::LoseThePending() {
    for (; !pending.empty(); pending.pop_front())
        if (Whole(pending.front()))
            Lose(pending.front(), QStringLiteral("frame %1 cannot be decoded").arg(pending.front()));
}

FrameSource::Impl::~Impl() { Release(); }

void FrameSource::Impl::Release() {
    sws_freeContext(sws);
    sws = nullptr;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avcodec_free_context(&lenient);
    avformat_close_input(&format);
    bgr.clear();
    bgr.shrink_to_fit();
}

FrameSource::FrameSource() : d(std::make_unique<Impl>()) {}
FrameSource::~FrameSource() = default;

bool FrameSource::IsOpen() const { return d->codec != nullptr; }
const QString& FrameSource::FileName() const { return d->fileName; }
int FrameSource::Width() const { return d->width; }
int FrameSource::Height() const { return d->height; }
int FrameSource::HeaderFrameCount() const { return d->headerFrames; }
int64_t FrameSource::MostFrames() const {
    const int64_t smallest =
        d->rawSizes.empty() ? 1 : std::max<int64_t>(1, *std::min_element(d->rawSizes.begin(), d->rawSizes.end()));
    // (frames are numbered by an int: no more than INT_MAX either)
    const int64_t room = std::min<int64_t>(d->layout.fileBytes / (8 + smallest), INT_MAX);
    // Frames are numbered by the video stream's chunks: there are no more than the file holds.
    if (!d->layout.frames.empty()) return std::min(room, int64_t(d->layout.frames.size()));
    return d->headerFrames > 0 ? std::min(room, int64_t(d->headerFrames)) : room;
}
int FrameSource::FramesRead() const { return d->framesRead; }
int FrameSource::FrameNumber() const { return d->number; }
bool FrameSource::EndedEarly() const { return d->endedEarly; }
const std::vector<int>& FrameSource::ConcealedFrames() const { return d->concealed; }
const std::vector<int>& FrameSource::LostFrames() const { return d->lost; }
const QString& FrameSource::LossReason() const { return d->lossReason; }
bool FrameSource::Truncated() const { return d->layout.truncated; }
const QStringList& FrameSource::ContainerNotes() const { return d->notes; }

void FrameSource::Close() {
    QString name = d->fileName;
    d = std::make_unique<Impl>();
    d->fileName = name;
}

bool FrameSource::Open(const QString& fileName, QString* error) {
    SilenceFFmpeg();
    Close();
    d->fileName = fileName;
    auto fail = [&](const QString& reason) {
        if (error) *error = QStringLiteral("Cannot open movie %1: %2").arg(fileName, reason);
        Close();
        return false;
    };

    const QString problem = MovieFileProblem(fileName);
    if (!problem.isEmpty()) return fail(problem);
    d->layout = ScanAviLayout(fileName);
    if (!d->layout.avi)
        return fail(QStringLiteral("it is not an AVI file (it does not begin with a RIFF AVI header)"));
    for (const QString& p : d->layout.problems) d->notes << QStringLiteral("Movie %1: %2.").arg(fileName, p);

    // FFmpeg reads this one file as an AVI file and nothing else: no other container, no other
    // file or protocol that a crafted file could name.
    const QByteArray path = "file:" + QFile::encodeName(fileName);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", "avi", 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int r = avformat_open_input(&d->format, path.constData(), av_find_input_format("avi"), &options);
    av_dict_free(&options);
    if (r < 0) {
        d->format = nullptr;
        if (r == AVERROR_INVALIDDATA)
            return fail(QStringLiteral("the file is not a movie FFmpeg can read (%1)").arg(AvError(r)));
        return fail(QStringLiteral("the file cannot be read (%1)").arg(AvError(r)));
    }
    r = avformat_find_stream_info(d->format, nullptr);
    if (r < 0) return fail(QStringLiteral("its streams cannot be read (%1)").arg(AvError(r)));

    for (unsigned i = 0; i < d->format->nb_streams; ++i) {
        const AVStream* s = d->format->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            d->stream = static_cast<int>(i);
            break;
        }
    }
    if (d->stream < 0) return fail(QStringLiteral("it has no video stream"));
    for (unsigned i = 0; i < d->format->nb_streams; ++i)
        if (static_cast<int>(i) != d->stream) d->format->streams[i]->discard = AVDISCARD_ALL;

    AVStream* st = d->format->streams[d->stream];
    const AVCodecParameters* par = st->codecpar;
    const int w = par->width, h = par->height;
    if (w <= 0 || h <= 0)
        return fail(QStringLiteral("its video stream has no valid frame size (%1 x %2 pixels)").arg(w).arg(h));
    if (w > kMaxFrameSide || h > kMaxFrameSide || int64_t(w) * h > kMaxFramePixels)
        return fail(QStringLiteral("its frame size of %1 x %2 pixels is larger than Tarnix can handle "
                                   "(at most %3 pixels a side and %4 pixels a frame)")
                        .arg(w)
                        .arg(h)
                        .arg(kMaxFrameSide)
                        .arg(kMaxFramePixels));

    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder)
        return fail(QStringLiteral("its video codec (%1) is not one FFmpeg can decode")
                        .arg(QString::fromLatin1(avcodec_get_name(par->codec_id))));
    d->codec = avcodec_alloc_context3(decoder);
    if (!d->codec) return fail(QStringLiteral("out of memory"));
    r = avcodec_parameters_to_context(d->codec, par);
    if (r < 0) return fail(QStringLiteral("its video stream cannot be decoded (%1)").arg(AvError(r)));
    d->codec->thread_count = 0;  // as many decoding threads as the codec and machine allow
    // The decoder reports what it would conceal. An intra-only codec refuses a damaged frame
    // outright (which is then decoded once more by a concealing decoder, to keep it and name it);
    // slice threads keep its frames in step with the chunks.
    const AVCodecDescriptor* codecDesc = avcodec_descriptor_get(par->codec_id);
    d->intraOnly = codecDesc && (codecDesc->props & AV_CODEC_PROP_INTRA_ONLY);
    d->jpeg = par->codec_id == AV_CODEC_ID_MJPEG;
    if (par->codec_id == AV_CODEC_ID_RAWVIDEO) d->rawSizes = RawFrameSizes(par);
    // A frame larger than the stream's size is an error anyway; the decoder refuses it before
    // spending time on it (the margin allows for aligned sizes and the codecs' own borders).
    const int64_t maxPixels = 4 * (int64_t(w) + 256) * (int64_t(h) + 256);
    d->codec->max_pixels = maxPixels;
    d->codec->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
    if (d->intraOnly) {
        d->codec->err_recognition |= AV_EF_EXPLODE;
        d->codec->thread_type = FF_THREAD_SLICE;
    }
    r = avcodec_open2(d->codec, decoder, nullptr);
    if (r < 0)
        return fail(QStringLiteral("its video codec (%1) cannot be opened (%2)")
                        .arg(QString::fromLatin1(decoder->name), AvError(r)));
    if (d->intraOnly) {
        d->lenient = avcodec_alloc_context3(decoder);
        if (!d->lenient || avcodec_parameters_to_context(d->lenient, par) < 0) return fail(QStringLiteral("out of memory"));
        d->lenient->thread_count = 1;
        d->lenient->max_pixels = maxPixels;
        if (avcodec_open2(d->lenient, decoder, nullptr) < 0) avcodec_free_context(&d->lenient);
    }

    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->packet || !d->frame) return fail(QStringLiteral("out of memory"));
    d->width = w;
    d->height = h;
    d->headerFrames = (st->nb_frames > 0 && st->nb_frames <= INT_MAX) ? static_cast<int>(st->nb_frames) : 0;
    return true;
}

bool FrameSource::ReadFrame(QString* error) {
    if (error) error->clear();
    d->haveFrame = false;
    if (!d->codec || d->finished) return false;
    auto fail = [&](const QString& reason) {
        if (error)
            *error = QStringLiteral("Cannot read frame %1 of movie %2: %3").arg(d->number + 1).arg(d->fileName, reason);
        d->finished = true;
        return false;
    };
    // A frame that cannot be decoded at the very end of the file is a cut-off file: the frames
    // before it are kept and the movie simply ends there.
    auto atEndOfFile = [&] { return d->inputEnded || (d->format->pb && avio_feof(d->format->pb)); };
    auto startDraining = [&] {
        if (!d->draining) {
            d->draining = true;
            avcodec_send_packet(d->codec, nullptr);
        }
    };
    auto tooManyLost = [&](int r) {
        if (d->lost.size() <= 100000) return false;
        fail(QStringLiteral("the frame cannot be decoded (%1)").arg(AvError(r)));
        return true;
    };
    // A decoded frame is handed out once its size is checked; damage noted for it is recorded.
    auto deliver = [&](int number, bool damaged) {
        if (d->frame->width != d->width || d->frame->height != d->height)
            return fail(QStringLiteral("its size changes from %1 x %2 to %3 x %4 pixels")
                            .arg(d->width)
                            .arg(d->height)
                            .arg(d->frame->width)
                            .arg(d->frame->height));
        ++d->framesRead;
        d->number = std::max(number, d->number + 1);  // numbers only grow
        if (damaged || d->frame->decode_error_flags != 0 || (d->frame->flags & AV_FRAME_FLAG_CORRUPT) ||
            (d->intraOnly && d->damagedPacket == number))
            if (d->concealed.empty() || d->concealed.back() != d->number) d->concealed.push_back(d->number);
        d->haveFrame = true;
        return true;
    };

    for (;;) {
        int r = avcodec_receive_frame(d->codec, d->frame);
        if (r == 0) return deliver(d->NumberFrame(d->frame), false);
        if (r == AVERROR_EOF) {
            d->LoseThePending();
            d->finished = true;
            return false;
        }
        if (r != AVERROR(EAGAIN)) {
            // A frame lost in the middle, or of a whole chunk at the end: the decoder goes on with
            // the next one.
            if (!atEndOfFile() || (!d->pending.empty() && d->Whole(d->pending.front()))) {
                const int n = d->TakePending();
                d->Lose(n, QStringLiteral("frame %1 cannot be decoded (%2)").arg(n).arg(AvError(r)));
                if (tooManyLost(r)) return false;
                continue;
            }
            d->endedEarly = true;
            startDraining();
            if (++d->errorsWhileDraining > 64) {
                d->finished = true;
                return false;
            }
            continue;
        }
        if (d->draining) {  // nothing more will come
            d->LoseThePending();
            d->finished = true;
            return false;
        }

        r = av_read_frame(d->format, d->packet);
        if (r == AVERROR_EOF || (r < 0 && atEndOfFile())) {
            d->inputEnded = true;
            if (d->LoseTheRest()) d->endedEarly = true;
            startDraining();
            continue;
        }
        if (r < 0) return fail(QStringLiteral("the file cannot be read (%1)").arg(AvError(r)));
        if (d->packet->stream_index != d->stream) {
            av_packet_unref(d->packet);
            continue;
        }
        const int number = d->NumberPacket(d->packet);
        if (number == 0) {  // not a frame chunk of the file
            av_packet_unref(d->packet);
            continue;
        }
        if (d->packet->size == 0) {  // an empty chunk: the frame was dropped when the file was written
            av_packet_unref(d->packet);
            d->Lose(number, QStringLiteral("the chunk of frame %1 is empty").arg(number));
            continue;
        }
        const bool cutOff = (d->packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
        // A chunk cut off by the end of the file: the movie ends before it.
        if (cutOff && atEndOfFile()) {
            av_packet_unref(d->packet);
            d->endedEarly = true;
            d->inputEnded = true;
            startDraining();
            continue;
        }
        if (!d->rawSizes.empty() &&
            std::find(d->rawSizes.begin(), d->rawSizes.end(), int64_t(d->packet->size)) == d->rawSizes.end()) {
            const int64_t size = d->packet->size;
            av_packet_unref(d->packet);
            d->Lose(number, QStringLiteral("frame %1 holds %2 bytes, but an uncompressed frame of %3 x %4 pixels "
                                           "holds %5 bytes")
                                .arg(number)
                                .arg(size)
                                .arg(d->width)
                                .arg(d->height)
                                .arg(d->rawSizes.front()));
            if (tooManyLost(AVERROR_INVALIDDATA)) return false;
            continue;
        }
        d->damagedPacket = (cutOff || (d->jpeg && !EndsWithJpegEnd(d->packet))) ? number : 0;
        d->packet->pts = d->packet->dts = number;
        r = avcodec_send_packet(d->codec, d->packet);
        if (r >= 0) {
            d->pending.push_back(number);
        } else if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
            // Refused by the strict decoder: the concealing one still gives a picture to keep.
            bool kept = false;
            if (d->lenient && avcodec_send_packet(d->lenient, d->packet) >= 0) {
                av_frame_unref(d->frame);
                kept = avcodec_receive_frame(d->lenient, d->frame) >= 0;
            }
            av_packet_unref(d->packet);
            if (kept) return deliver(number, true);
            d->Lose(number, QStringLiteral("frame %1 cannot be decoded (%2)").arg(number).arg(AvError(r)));
            if (tooManyLost(r)) return false;
            continue;
        }
        av_packet_unref(d->packet);
    }
}

bool FrameSource::NextFrame(uint8_t* green, uint8_t* blue, QString* error) {
    if (!ReadFrame(error)) return false;
    SplitFrame(green, blue);
    return true;
}
