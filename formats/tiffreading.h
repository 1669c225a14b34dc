// The parts of the TIFF movie reader that its files share: libtiff's messages and the file with
// its pages listed and checked (tiffpages.cpp), the pages read directly and the frames made ahead
// from them (tiffdirect.cpp), the pass that finds the default ranges (tiffrange.cpp), and the
// reader itself (TiffDecoder, tiffmovie.cpp). Callers use formats/tiffmovie.h.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "formats/tiffreading.h is a file-format header of the platform layer (files, libtiff, libjpeg), above this layer: return the outcome to the caller instead"
#endif

#include <tiffio.h>

#include <QString>
#include <QStringList>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/tiffmovie.h"

// libtiff's messages for one file.
struct TiffMessages {
    QStringList errors, warnings;
    // Warnings that libtiff ignored or repaired a strip or tile tag (all of them counted), and the last.
    int stripWarnings = 0;
    QString lastStripWarning;
};

// Opens the file with libtiff (mode as TIFFOpen's), its errors and warnings collected in *messages.
TIFF* OpenTiff(const QString& path, const char* mode, TiffMessages* messages);
// The name of a compression scheme as the input report gives it ("none", "LZW", ...).
QString CompressionName(uint16_t c);

// What one page is: where its directory lies and the form of its samples.
struct PageForm {
    uint64_t offset = 0;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISBLACK;
    bool tiled = false;
    uint64_t tileBytes = 0;  // of a tiled page: one tile's samples, as read
    // Uncompressed samples stored in one run, strip after strip, exactly as the page's rows are
    // read: such a page is read from the file directly, without libtiff (rawBytes 0: through libtiff).
    uint64_t rawOffset = 0, rawBytes = 0;
    // An image of ImageJ's one-page form, stored after the first page's samples: it has no directory
    // of its own and is read from rawOffset only.
    bool afterFirst = false;
    // libtiff's warning when it had to ignore or repair the page's strip or tile tags: the page is
    // not read.
    QString repaired;
    bool SameSamples(const PageForm& o) const {
        return width == o.width && height == o.height && bits == o.bits && samples == o.samples && format == o.format;
    }
    QString Text() const {
        return QStringLiteral("%1 x %2 pixels of %3 %4-bit %5 %6")
            .arg(width)
            .arg(height)
            .arg(samples)
            .arg(bits)
            .arg(format == SAMPLEFORMAT_IEEEFP ? QStringLiteral("float")
                 : format == SAMPLEFORMAT_INT  ? QStringLiteral("signed")
                                               : QStringLiteral("unsigned"))
            .arg(samples == 1 ? QStringLiteral("sample") : QStringLiteral("samples"));
    }
};

// Finds the page's one run of uncompressed samples (PageForm::rawOffset and rawBytes), when its
// strips lie back to back in order, each exactly its rows long, inside a file of fileSize bytes.
// Such a page reads to the same bytes as libtiff gives; anything else stays with libtiff.
void FindRawRun(TIFF* tif, PageForm& p, uint64_t fileSize);

// Why the page's strips or tiles (those of the directory libtiff has read) cannot hold its
// pageBytes of samples, "" when they can; checked before any buffer of the page's size is taken.
// Every strip lies inside the file (of fileSize bytes; 0: not known); uncompressed strips hold
// their rows' bytes, compressed ones together, counted at most as the whole file, at least
// pageBytes at the codec's MaxCompressionRatio.
QString StripsProblem(TIFF* tif, const PageForm& p, uint64_t fileSize, uint64_t pageBytes);

// The movie's file opened and its pages listed; the layout read; no pixel read yet.
struct TiffFile {
    TIFF* tif = nullptr;
    TiffMessages messages;
    QString fileName;
    std::vector<PageForm> pages;
    TiffLayout layout;
    QString walkProblem;  // why the list of pages ended early, "" when it ended as the file says
    QString imagesCut;    // ImageJ's one-page form: why the file holds fewer images than announced
    // The page (0-based) that the last page listed points back to, -1 when the list does not loop.
    // A loop to the first page is a writer's habit and holds every page; any other hides the rest.
    int64_t loopsTo = -1;
    bool bigTiff = false;
    bool swapped = false;  // the file's byte order is not the machine's
    int fd = -1;           // libtiff's descriptor, for reading pages directly (pread: no shared offset)
    uint64_t fileSize = 0;  // when the pages were listed (0: not a regular file)

    ~TiffFile();
    // The offset of the directory after the one at dirOffset, as the file says (0: none). False
    // when it cannot be read.
    bool NextDirectoryOffset(uint64_t dirOffset, uint64_t* next) const;
    // Why pages may be gone: the file is shorter now than when its pages were listed; "" when not.
    QString CutProblem() const;
    QString LastError() const;
    // False with *error (naming the file) when it is no TIFF movie Tarnix reads.
    bool Open(const QString& name, QString* error);

    // ImageJ's form of hyperstacks past 4 GB (one page whose description announces all images): the
    // images follow the first page's samples one after another, each as long. They are listed as
    // pages without a directory (PageForm::afterFirst), as many as the file holds whole; fewer than
    // announced is a cut file (imagesCut). False with *why when the first page is not stored so.
    bool ListImagesAfterFirstPage(const QByteArray& description, uint64_t fileSize, QString* why);
};

// What an opened file holds, as its first page and layout describe it (no channels chosen yet).
TiffMovieInfo MovieInfoOf(const TiffFile& file, const QString& fileName);

// Reads the page's run of samples (FindRawRun) into out, in the machine's byte order, as libtiff
// would give them. False when the file does not hold all its bytes now (libtiff then says why).
// Safe on any thread: pread keeps no shared file position.
bool ReadRawRun(const TiffFile& file, const PageForm& page, std::vector<uint8_t>& out);

// The pages of one time point as read: the page of each role (one buffer when both roles share a
// page), rows top first, samples as the page stores them (interleaved, or plane after plane).
struct HeldPages {
    std::vector<uint8_t> data[2];
    int64_t page[2] = {-1, -1};
    bool planar[2] = {false, false};
    bool shared = false;
    int Slot(int role) const { return shared || role == 0 ? 0 : 1; }
};

// Frames made ahead on threads of their own, into a ring of slots, and handed out in order: a
// worker takes the next frame as soon as a slot is free, so that neither side waits for the other
// frame by frame. job(t, worker, slot) makes time point t into the slot; false when it cannot.
class AheadRing {
public:
    using Job = std::function<bool(int t, int worker, int slot)>;
    AheadRing(int workers, int depth, int end, Job job);
    ~AheadRing();
    // Waits for time point t (asked for in increasing order; the slot of the one asked for before
    // is free again). Its slot, or -1 when its job failed.
    int Take(int t);

private:
    enum class State { Working, Done, Failed };
    struct Slot {
        int frame = -1;
        State state = State::Failed;
    };
    void Work(int worker);
    const int depth_, end_;
    Job job_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable work_, done_;  // workers wait for a free slot, the caller for its frame
    int next_ = 0, taken_ = 0;
    bool quit_ = false;
};

// The TIFF reader as a MovieDecoder (NewTiffDecoder).
class TiffDecoder final : public MovieDecoder {
public:
    explicit TiffDecoder(const MovieInputOptions& options) : options_(options) {}

    bool Open(const QString& fileName, QString* error) override;
    int Width() const override { return info_.width; }
    int Height() const override { return info_.height; }
    int HeaderFrameCount() const override { return file_.layout.frames; }
    int64_t MostFrames() const override { return frames_; }  // time points whose pages the file lists

    bool ReadFrame(QString* error) override;

    void SplitFrame(uint8_t* green, uint8_t* blue) override;
    int FramesRead() const override { return read_; }
    int FrameNumber() const override { return number_; }
    // The list of pages broke off (a cut or damaged file) or loops back to a page other than the
    // first; a list whose last page points back to the first holds every page.
    bool EndedEarly() const override {
        return file_.loopsTo > 0 || (!file_.walkProblem.isEmpty() && file_.loopsTo != 0) ||
               !file_.imagesCut.isEmpty();
    }
    const std::vector<int>& ConcealedFrames() const override { return none_; }
    const std::vector<int>& LostFrames() const override { return lost_; }
    const QString& LossReason() const override { return lossReason_; }
    // The layout announces time points whose pages the file does not hold.
    bool Truncated() const override { return frames_ < file_.layout.frames; }
    const QStringList& ContainerNotes() const override { return notes_; }
    QString InputMapping() const override { return TiffMappingText(info_); }
    QString InputReport() const override { return TiffInputReport(info_); }
    const TiffMovieInfo* TiffInfo() const override { return &info_; }
    // The pages held at once, at most: those of a time point (one page when both channels lie in
    // it), in the default ranges' pass those of each worker, while reading those of the frames made
    // ahead, and a tile.
    int64_t ReadingBytes() const override;
    void FoundRanges(MovieInputOptions* options) const override;

private:
    int Channel(int role) const { return role == 0 ? info_.blue : info_.green; }
    int64_t PageOf(int role, int t) const { return file_.layout.PageOf(Channel(role) - 1, t); }
    // The sample of the page that holds the role's channel.
    int SampleOf(int role) const { return file_.layout.channelsInSamples ? Channel(role) - 1 : 0; }

    // Reads page p (its directory, then every strip or tile) into out: rows top first, samples as
    // the page stores them (interleaved, or plane after plane). False with *why.
    bool ReadPage(int64_t p, std::vector<uint8_t>& out, QString* why);

    // The pages of both roles at time point t into `into` (one read when they share a page; a page
    // held already is not read again). Through libtiff where a page is not read directly: on this
    // thread only.
    bool ReadPages(int t, HeldPages& into, QString* why);

    // Whether both pages of time point t are read directly (FindRawRun) and of the first page's form.
    bool ReadsDirectly(int t) const;

    // The pages of time point t read directly into `into`, without libtiff: safe on any thread.
    // False when they cannot be (ReadPages then reads them and says why).
    bool ReadPagesDirectly(int t, HeldPages& into) const;

    // Bytes of one page as read (all its samples).
    size_t PageBytes() const;

    // The blue and green plane of time point t made ahead on other cores, when a second core is
    // there, some pages are read directly and the pages and planes on their way take at most
    // kAheadBytes; nullptr when they were not (or could not be: the pages are then read here,
    // through libtiff, which says why).
    static constexpr size_t kAheadBytes = size_t(64) << 20;
    static constexpr int kAheadWorkers = 2;
    // The slots of the frames made ahead: for a few frames, for two when they are large; 0 when
    // frames are not made ahead (one core, pages past kAheadBytes, none read directly).
    int AheadDepth() const;
    // The workers' pages and the slots' planes of a ring of `depth` slots.
    size_t AheadBytes(int depth) const;
    // Workers of the default ranges' pass: a second one when its pages take at most kAheadBytes.
    int RangeWorkers() const;

    const std::vector<uint8_t>* TakeAhead(int t);

    // Calls f(row, x, value) for the role's samples of the pages held (row counted from the top).
    template <typename T, typename F>
    void ForEachSample(const HeldPages& held, int role, F&& f) const {
        const PageForm& page = file_.pages[0];
        const size_t w = page.width, h = page.height, spp = page.samples;
        const int slot = held.Slot(role);
        const bool planar = held.planar[slot] && spp > 1;
        const int s = SampleOf(role);
        const T* base = reinterpret_cast<const T*>(held.data[slot].data());
        for (size_t y = 0; y < h; ++y) {
            if (spp == 1) {
                const T* row = base + y * w;
                for (size_t x = 0; x < w; ++x) f(y, x, row[x]);
            } else if (planar) {
                const T* row = base + (size_t(s) * h + y) * w;
                for (size_t x = 0; x < w; ++x) f(y, x, row[x]);
            } else {
                const T* row = base + y * w * spp + size_t(s);
                for (size_t x = 0; x < w; ++x) f(y, x, row[x * spp]);
            }
        }
    }

    // The role's samples when they lie side by side (grey pages, or one plane of a planar page):
    // the first of width x height; nullptr when they are interleaved with other samples.
    template <typename T>
    const T* ContiguousSamples(const HeldPages& held, int role) const {
        const PageForm& page = file_.pages[0];
        const int slot = held.Slot(role);
        const T* base = reinterpret_cast<const T*>(held.data[slot].data());
        if (page.samples == 1) return base;
        if (!held.planar[slot]) return nullptr;
        return base + size_t(SampleOf(role)) * page.width * page.height;
    }

    // Folds the role's samples of the pages held into the range lo..hi found so far. Float samples
    // that are NaN or infinite are no data: they stay out of the range (and map to 0).
    void FoldRange(const HeldPages& held, int role, double& lo, double& hi) const;

    // The default ranges: the smallest and largest value of each mapped channel over all frames.
    // Time points whose pages are read directly are spread over two cores; the others, and any of
    // those that could not be read so, are read here through libtiff. The smallest and largest
    // value do not depend on the order, so the ranges are the same however the work is shared.
    // False with *error when a float channel whose range is sought holds no finite sample.
    bool FindRanges(QString* error);

    // The role's plane of the frame held, rows bottom first: 8-bit samples as they are, 16-bit ones
    // through the range's table, floats by the exact formula.
    void MapPlane(const HeldPages& held, int role, uint8_t* to) const;

    MovieInputOptions options_;
    TiffFile file_;
    TiffMovieInfo info_;
    int frames_ = 0, next_ = 0, read_ = 0, number_ = 0;
    bool have_ = false, rangesKnown_ = false;
    HeldPages held_;  // the pages of the frame on hand, when read here
    // Frames made ahead: each worker's pages, each slot's blue and green plane.
    std::vector<HeldPages> aheadPages_;
    std::vector<std::array<std::vector<uint8_t>, 2>> aheadPlanes_;
    const std::vector<uint8_t>* mapped_ = nullptr;  // the frame on hand's planes when made ahead
    bool noRing_ = false;  // frames are not made ahead (one core, large pages, none read directly)
    std::vector<uint8_t> tile_;
    SixteenBitMapping mapping_[2];  // of 16-bit channels, once the ranges are known
    std::vector<int> lost_, none_;
    QString lossReason_;
    QString rangeError_;  // why the ranges could not be found: no frame is read then
    QStringList notes_;
    std::unique_ptr<AheadRing> ring_;  // last: its jobs end before the file, the tables and the planes go
};
