#include "platform/movieframes.h"

#include <QStringList>
#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "core/filenames.h"
#include "core/wholefile.h"
#include "platform/moviereader.h"

namespace {
// "3, 5, 7" (the first 20 numbers, then how many more).
QString FrameNumberList(const std::vector<int>& frames) {
    QStringList parts;
    // Example: 25 numbers give the first 20 followed by " and 5 more".
    const size_t shown = std::min<size_t>(frames.size(), 20);
    for (size_t i = 0; i < shown; ++i) parts << QString::number(frames[i]);
    QString text = parts.join(QStringLiteral(", "));
    if (frames.size() > shown) text += QStringLiteral(" and %1 more").arg(frames.size() - shown);
    return text;
}

std::function<void(const QString&, int32_t)>& ReadingHook() {
    // A function-local static, built on first use and empty until a test sets it, so Open calls it
    // only when set.
    static std::function<void(const QString&, int32_t)> hook;
    return hook;
}

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull, kPrime2 = 0xC2B2AE3D27D4EB4Full;
// Folds n bytes into four lanes of Fletcher sums over 8-byte words (sum: of the words, weighted:
// of the running sums, so that a word's place counts): two vectors of two lanes, plain adds.
using Lanes = uint64_t __attribute__((vector_size(16)));
void FoldBytes(Lanes sum[2], Lanes weighted[2], const uint8_t* p, size_t n) {
    const uint8_t* end = p + n;
    Lanes s0 = sum[0], s1 = sum[1], w0 = weighted[0], w1 = weighted[1];
    // Each round takes 32 bytes as two vectors of two 64-bit lanes; memcpy reads them without any
    // alignment requirement on p.
    for (; end - p >= 32; p += 32) {
        Lanes a, b;
        std::memcpy(&a, p, sizeof a);
        std::memcpy(&b, p + 16, sizeof b);
        s0 += a;
        s1 += b;
        w0 += s0;
        w1 += s1;
    }
    // The remaining 0 to 31 bytes are zero-padded to 32 and folded as one more round, so n need
    // not be a multiple of 32.
    uint8_t last[32] = {};
    std::memcpy(last, p, size_t(end - p));
    Lanes a, b;
    std::memcpy(&a, last, sizeof a);
    std::memcpy(&b, last + 16, sizeof b);
    s0 += a;
    s1 += b;
    sum[0] = s0;
    sum[1] = s1;
    // The weighted sums also take in the final running sums, which include the padded tail.
    weighted[0] = w0 + s0;
    weighted[1] = w1 + s1;
}

// The value is multiplied in, then the state is rotated left by 31 bits and multiplied again, so
// the order of the mixed values changes the result.
uint64_t Mix(uint64_t h, uint64_t v) {
    h ^= v * kPrime2;
    h = ((h << 31) | (h >> 33)) * kPrime1;
    return h;
}

// Why identity `now` is not `then` (two readings of one file name), in a few words.
QString IdentityChange(const FileIdentity& then, const FileIdentity& now) {
    if (!now.known) return QStringLiteral("it is no longer there");
    if (now.device != then.device || now.inode != then.inode) return QStringLiteral("another file took its name");
    if (now.size != then.size) return QStringLiteral("its size changed from %1 to %2 bytes").arg(then.size).arg(now.size);
    return QStringLiteral("its modification time changed");
}
}  // namespace

FileIdentity IdentityOfFile(const QString& fileName) {
    FileIdentity id;
    struct stat st;
    // If stat fails, the identity is returned with known left false; the rest comes from stat,
    // including the nanoseconds of the modification time.
    if (::stat(EncodeFileName(fileName).constData(), &st) != 0) return id;
    id.known = true;
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    id.size = int64_t(st.st_size);
    id.modifiedSeconds = int64_t(st.st_mtim.tv_sec);
    id.modifiedNanoseconds = int64_t(st.st_mtim.tv_nsec);
    return id;
}

uint64_t FrameChecksum(const uint8_t* green, size_t n) {
    Lanes sum[2] = {}, weighted[2] = {};
    FoldBytes(sum, weighted, green, n);
    // Seeded with the byte count, so all-zero pictures of different sizes hash apart.
    uint64_t h = uint64_t(n);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) h = Mix(Mix(h, sum[i][j]), weighted[i][j]);
    h ^= h >> 29;
    // 0 is kept for "not compared": Fill leaves it for copied frames and Produce skips any
    // comparison with 0, so a real hash of 0 becomes 1.
    return h == 0 ? 1 : h;
}

void SetMovieReadingHookForTests(std::function<void(const QString&, int32_t)> hook) { ReadingHook() = std::move(hook); }

MovieFrameSequence::MovieFrameSequence() = default;
MovieFrameSequence::~MovieFrameSequence() = default;

bool MovieFrameSequence::Open(const QString& fileName, QString* error, const MovieInputOptions& options) {
    fileName_ = fileName;
    // Each Open replaces the reader and the path wrapper, so a sequence can be reopened.
    source_ = std::make_unique<MovieReader>();
    // A name that is not valid UTF-8 is opened through a descriptor; messages name the movie.
    native_ = std::make_unique<NativePath>(fileName);
    QString message;
    if (!source_->Open(native_->Path(), &message, options)) {
        // The reader's message is passed through Restore before it is returned.
        if (error) *error = native_->Restore(message);
        return false;
    }
    // No output of the program may replace a movie it reads.
    ProtectInputFiles({fileName});
    return true;
}

QString MovieFrameSequence::InputMapping() const {
    return source_ ? native_->Restore(source_->InputMapping()) : QString();
}
void MovieFrameSequence::FoundRanges(MovieInputOptions* options) const {
    if (source_) source_->FoundRanges(options);
}
QString MovieFrameSequence::InputReport() const { return source_ ? native_->Restore(source_->InputReport()) : QString(); }

// Before a successful Open these return 0, and the text accessors above return "".
int MovieFrameSequence::Width() const { return source_ ? source_->Width() : 0; }
int MovieFrameSequence::Height() const { return source_ ? source_->Height() : 0; }
int MovieFrameSequence::HeaderFrameCount() const { return source_ ? source_->HeaderFrameCount() : 0; }

bool MovieFrameSequence::Advance(QString* error) {
    if (!source_) return false;
    // The step queue is refilled only when empty, reading at most one frame per refill, so the
    // reader runs ahead of the frame numbers by no more than one frame.
    if (steps_.empty() && !ended_) {
        QString message;
        if (source_->ReadFrame(&message)) {
            // Taking at least k_+1 keeps the numbering moving forward even if the reader reports a
            // number not above the last one handed out.
            const int number = std::max(source_->FrameNumber(), k_ + 1);
            if (k_ == 0 && number > 1) {
                // The frames before the first one read are lost: it stands in for them.
                steps_.push_back({true, true});
                for (int j = 2; j <= number; ++j) steps_.push_back({false, j < number});
            } else {
                for (int j = k_ + 1; j < number; ++j) steps_.push_back({false, true});
                steps_.push_back({true, false});
            }
        } else {
            ended_ = true;
            // A failed read with a message is an error; without one it is the end of the movie.
            if (!message.isEmpty()) {
                if (error) *error = native_->Restore(message);
                return false;
            }
            // Frames lost after the last one read.
            const std::vector<int>& lost = source_->LostFrames();
            // Trailing lost frames become copies up to the last number in LostFrames, but only
            // after a frame exists to copy.
            if (k_ > 0 && !lost.empty())
                for (int j = k_ + 1; j <= lost.back(); ++j) steps_.push_back({false, true});
        }
    }
    if (steps_.empty()) return false;
    current_ = steps_.front();
    steps_.pop_front();
    // k_ counts the steps handed out, which is also the 1-based number of the current frame.
    ++k_;
    if (current_.standIn) replaced_.push_back(k_);
    return true;
}

void MovieFrameSequence::Fill(uint8_t* green, uint8_t* blue, const uint8_t* prevGreen, const uint8_t* prevBlue,
                              uint64_t* checksum) {
    const size_t n = size_t(Width()) * size_t(Height());
    // A copied frame leaves the checksum at 0, so it is never compared.
    if (checksum) *checksum = 0;
    if (current_.split) {
        // SplitFrame is always given two planes; a plane the caller does not want is filled into a
        // scratch buffer that is reused from frame to frame.
        if (!blue) {
            scratchBlue_.resize(n);
            blue = scratchBlue_.data();
        }
        if (!green) {
            scratchGreen_.resize(n);
            green = scratchGreen_.data();
        }
        source_->SplitFrame(green, blue);
        if (checksum) *checksum = FrameChecksum(green, n);
        return;
    }
    // A copy step copies the previous planes; for a plane without a previous one the output is
    // left untouched.
    if (green && prevGreen) std::memcpy(green, prevGreen, n);
    if (blue && prevBlue) std::memcpy(blue, prevBlue, n);
}

bool MovieFrameSequence::Finish(QString* warning, bool* damaged, QString* error) {
    *warning = QString();
    *damaged = false;
    auto fail = [&](const QString& message) {
        if (error) *error = message;
        return false;
    };
    const MovieReader& source = *source_;
    const QString& fileName = fileName_;
    const int k = k_;
    const std::vector<int>& concealed = source.ConcealedFrames();
    const std::vector<int>& lost = source.LostFrames();
    const int delivered = source.FramesRead();
    // Fails when something was damaged and every frame the reader delivered was concealed. The
    // list unites concealed and lost numbers, sorted with duplicates removed.
    if ((!concealed.empty() || !lost.empty()) && delivered == int(concealed.size())) {
        std::vector<int> all = concealed;
        all.insert(all.end(), lost.begin(), lost.end());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        QString why;
        if (!source.LossReason().isEmpty()) why = QStringLiteral(" (%1)").arg(source.LossReason());
        return fail(QStringLiteral("Cannot load movie %1: none of its frames decoded cleanly (damaged: %2 %3)%4.")
                        .arg(fileName, all.size() == 1 ? QStringLiteral("frame") : QStringLiteral("frames"),
                             FrameNumberList(all), why));
    }
    // Fewer than two frames is an error, with a separate text for none and for one.
    if (k < 2)
        return fail(k == 0 ? QStringLiteral("Cannot load movie %1: it has no frames; Tarnix needs at least two frames.")
                                 .arg(fileName)
                           : QStringLiteral("Cannot load movie %1: it has only 1 frame; Tarnix needs at least two "
                                            "frames.")
                                 .arg(fileName));

    // The reader's container notes come first in the warning, followed by the notes added below.
    QStringList notes = source.ContainerNotes();
    const auto frames = [](const std::vector<int>& list) {
        return (list.size() == 1 ? QStringLiteral("Frame ") : QStringLiteral("Frames ")) + FrameNumberList(list);
    };
    if (!concealed.empty())
        notes << QStringLiteral("%1 of movie %2 did not decode cleanly (damaged or incomplete data); %3 may "
                                "hold errors the decoder concealed.")
                     .arg(frames(concealed), fileName,
                          concealed.size() == 1 ? QStringLiteral("its picture") : QStringLiteral("their pictures"));
    const std::vector<int>& replaced = replaced_;
    if (!replaced.empty()) {
        QString why;
        if (!source.LossReason().isEmpty()) why = QStringLiteral(" (%1)").arg(source.LossReason());
        const bool one = replaced.size() == 1;
        // Example: replaced {1} gives "the first frame read", {1, 4} the long wording, and {3}
        // "the frame before it".
        QString by = replaced.front() == 1 && one ? QStringLiteral("the first frame read")
                     : replaced.front() == 1      ? QStringLiteral("the frame before it (the first frame read for "
                                                                   "those at the start)")
                                                  : QStringLiteral("the frame before it");
        notes << QStringLiteral("%1 of movie %2 could not be read where the file places %3%4. %5 replaced by %6, "
                                "so every other frame keeps its number.")
                     .arg(frames(replaced), fileName, one ? QStringLiteral("it") : QStringLiteral("them"), why,
                          one ? QStringLiteral("It is") : QStringLiteral("Each is"), by);
    }
    // Concealed or replaced frames mark the movie damaged even though loading succeeds.
    bool isDamaged = !concealed.empty() || !replaced.empty();

    const int announced = source.HeaderFrameCount();
    // A header that announces more frames than were read gives a note; the movie counts as damaged
    // only if the reader reports it truncated.
    if (announced > k) {
        notes << QStringLiteral("Movie %1 ends early: its header announces %2 frames, but only %3 could be "
                                "read. The %3 frames read are kept.")
                     .arg(fileName)
                     .arg(announced)
                     .arg(k);
        // Frames are missing from a file cut after writing.
        if (source.Truncated()) isDamaged = true;
    } else if (announced > 0 && announced < k) {
        notes << QStringLiteral("Movie %1: its header announces %2 frames, but the file holds %3. All of them "
                                "are read.")
                     .arg(fileName)
                     .arg(announced)
                     .arg(k);
    }
    // An incomplete last frame always counts as damage, but its note is added only when the header
    // note above did not already report an early end.
    if (source.EndedEarly()) {
        isDamaged = true;
        if (announced <= k)
            notes << QStringLiteral("Movie %1 ends early: its last frame is incomplete. The %2 frames read are "
                                    "kept.")
                         .arg(fileName)
                         .arg(k);
    }
    // The reassurance note is added only when the container raised notes and nothing turned out
    // damaged.
    if (!isDamaged && !source.ContainerNotes().isEmpty())
        notes << QStringLiteral("All %1 frames of movie %2 are whole, so nothing is lost.").arg(k).arg(fileName);
    *warning = notes.join(u'\n');
    *damaged = isDamaged;
    return true;
}

MovieFileStream::~MovieFileStream() {
    {
        // stop_ is set under the lock before notifying, so a producer waiting for a free slot
        // cannot miss it. It is joined before the members it uses are destroyed.
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (producer_.joinable()) producer_.join();
}

int64_t MovieFileStream::RingBytes(int width, int height, bool blue, int depth) {
    // Example: 1920x1080 with both channels and depth 4 gives 4 × 2 × 2,073,600 = 16,588,800
    // bytes.
    return int64_t(depth) * (blue ? 2 : 1) * int64_t(width) * height;
}

bool MovieFileStream::Open(const QString& fileName, bool blue, int depth, int32_t frames, QString* error, bool green,
                           const MovieInputOptions& options) {
    fileName_ = fileName;
    if (ReadingHook()) ReadingHook()(fileName, frames);
    // The identity is taken before the reader opens the file. If it already differs from the
    // earlier trace's, the open fails with the change message.
    if (watch_) {
        // Taken before the reader opens the file: a file replaced in between differs at the end.
        trace_.identity = IdentityOfFile(fileName);
        if (earlier_ && earlier_->identity.known && trace_.identity.known && trace_.identity != earlier_->identity) {
            RecordChange(IdentityChange(earlier_->identity, trace_.identity));
            if (error) *error = ChangeMessage();
            return false;
        }
    }
    if (!sequence_.Open(fileName, error, options)) return false;
    width_ = sequence_.Width();
    height_ = sequence_.Height();
    headerFrames_ = sequence_.HeaderFrameCount();
    // A count of zero or less means the number of frames is not known, and the stream then reads
    // until the movie ends.
    expected_ = std::max(frames, 0);
    // At least two slots, because Produce copies from the previous slot, which must not be the
    // slot being filled.
    slots_.resize(size_t(std::max(depth, 2)));
    for (Slot& s : slots_) {
        // A slot gets a green plane when green is asked for or blue is not, so every slot holds at
        // least one plane.
        if (green || !blue) s.green = ChannelPicture(width_, height_);
        if (blue) s.blue = ChannelPicture(width_, height_);
    }
    // Started last, once the slots exist, because the thread reads them right away.
    producer_ = std::thread([this] { Produce(); });
    return true;
}

void MovieFileStream::Produce() {
    const int32_t depth = int32_t(slots_.size());
    auto differ = [&](const QString& why) {
        std::lock_guard<std::mutex> lock(m_);
        // Only the first reason is kept; later differences only keep the flag set.
        if (!differs_) differenceReason_ = why;
        differs_ = true;
    };
    for (int32_t k = 0;; ++k) {
        Slot& s = slots_[size_t(k % depth)];
        {
            std::unique_lock<std::mutex> lock(m_);
            // The producer waits until the consumer has released the slot k % depth, so it runs at
            // most depth frames ahead of Release.
            cv_.wait(lock, [&] { return stop_ || s.free; });
            if (stop_) return;
        }
        QString error;
        bool more = false, copy = false;
        // With a known count, at most that many frames are read. A frame that cannot be read after
        // the first becomes a copy of the previous one, so the count is kept, and the difference
        // is recorded.
        if (expected_ == 0 || k < expected_) {
            more = sequence_.Advance(&error);
            if (!more && expected_ > 0 && k > 0) {
                // Read before, lost now: the frame before stands in, as for any frame lost.
                differ(error.isEmpty() ? QStringLiteral("only %1 of its %2 frames could be read this time")
                                             .arg(k)
                                             .arg(expected_)
                                       : error);
                copy = true;
            }
        } else {
            // As many frames as expected: the file should hold no more.
            if (sequence_.Advance(&error)) differ(QStringLiteral("it holds more than its %1 frames now").arg(expected_));
            else if (!error.isEmpty()) differ(error);
        }
        // With nothing read and nothing to copy, the end and any read error are published, and
        // Next returns false once every produced frame has been taken.
        if (!more && !copy) {
            std::lock_guard<std::mutex> lock(m_);
            ended_ = true;
            readError_ = error;
            cv_.notify_all();
            return;
        }
        // Adding depth keeps the index non-negative for k = 0; the previous slot is used only when
        // k > 0.
        const Slot& prev = slots_[size_t((k + depth - 1) % depth)];
        const bool blue = !s.blue.Empty(), green = !s.green.Empty();
        if (copy) {
            const size_t n = size_t(width_) * size_t(height_);
            if (green) std::memcpy(s.green.Plane(), prev.green.Plane(), n);
            if (blue) std::memcpy(s.blue.Plane(), prev.blue.Plane(), n);
            // A copy records checksum 0, so a later reading does not compare it.
            if (watch_) trace_.frames.push_back(0);
        } else {
            uint64_t checksum = 0;
            sequence_.Fill(green ? s.green.Plane() : nullptr, blue ? s.blue.Plane() : nullptr,
                           k > 0 && green ? prev.green.Plane() : nullptr, k > 0 && blue ? prev.blue.Plane() : nullptr,
                           watch_ ? &checksum : nullptr);
            if (watch_) {
                // A frame read both times must be the same (a copy standing in is not compared).
                const uint64_t before =
                    earlier_ && size_t(k) < earlier_->frames.size() ? earlier_->frames[size_t(k)] : 0;
                if (checksum != 0 && before != 0 && checksum != before)
                    RecordChange(QStringLiteral("frame %1 is not the frame read the first time").arg(k + 1));
                trace_.frames.push_back(checksum);
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_);
            // The slot is marked full and produced_ is advanced under the lock before waking Next.
            s.free = false;
            s.full = true;
            produced_ = k + 1;
        }
        cv_.notify_all();
    }
}

bool MovieFileStream::Next(StreamFrame& frame) {
    std::unique_lock<std::mutex> lock(m_);
    // Wakes when a frame is ready or reading has ended; false only when ended with every produced
    // frame already taken.
    cv_.wait(lock, [&] { return produced_ > consumed_ || ended_; });
    if (produced_ <= consumed_) return false;
    const int32_t depth = int32_t(slots_.size());
    Slot& s = slots_[size_t(consumed_ % depth)];
    frame.index = consumed_;
    frame.slot = int(consumed_ % depth);
    // The frame points into the slot, which stays untouched until Release marks it free for the
    // producer.
    frame.green = s.green.Empty() ? nullptr : &s.green;
    frame.blue = s.blue.Empty() ? nullptr : &s.blue;
    ++consumed_;
    return true;
}

void MovieFileStream::Release(const StreamFrame& frame) {
    // A slot index outside the ring is ignored.
    if (frame.slot < 0 || size_t(frame.slot) >= slots_.size()) return;
    {
        std::lock_guard<std::mutex> lock(m_);
        slots_[size_t(frame.slot)].full = false;
        slots_[size_t(frame.slot)].free = true;
    }
    cv_.notify_all();
}

void MovieFileStream::RecordChange(const QString& why) {
    std::lock_guard<std::mutex> lock(m_);
    // Only the first reason is kept for ChangeMessage.
    if (!changed_) changeReason_ = why;
    changed_ = true;
}

bool MovieFileStream::Changed() const {
    std::lock_guard<std::mutex> lock(m_);
    return changed_;
}

QString MovieFileStream::ChangeMessage() const {
    std::lock_guard<std::mutex> lock(m_);
    return changed_ ? QStringLiteral("Movie %1 changed while it was read (%2).").arg(fileName_, changeReason_) : QString();
}

bool MovieFileStream::StillUnchanged() {
    // Compares the file's identity now with the one taken in Open; a difference is recorded as a
    // change.
    if (!watch_) return true;
    const FileIdentity now = IdentityOfFile(fileName_);
    if (trace_.identity.known && now != trace_.identity) RecordChange(IdentityChange(trace_.identity, now));
    return !Changed();
}

bool MovieFileStream::Finish(QString* warning, bool* damaged, QString* error) {
    // Waits for the producer to stop, which happens at the end of reading or when stop_ is set.
    if (producer_.joinable()) producer_.join();
    StillUnchanged();
    // A read error is final only when no count was expected; with a count it was already recorded
    // as a difference and the missing frames were copied.
    if (!readError_.isEmpty() && expected_ == 0) {
        if (error) *error = readError_;
        return false;
    }
    return sequence_.Finish(warning, damaged, error);
}

bool ScanMovieFrames(const QString& fileName, int* frames, QString* warning, bool* damaged, QString* error,
                     const MovieInputOptions& options) {
    MovieFrameSequence sequence;
    if (!sequence.Open(fileName, error, options)) return false;
    QString message;
    // Advances through every frame without calling Fill, so no picture is filled.
    while (sequence.Advance(&message)) {
    }
    // Advance returns false both at the end and on an error; only a non-empty message marks an
    // error.
    if (!message.isEmpty()) {
        if (error) *error = message;
        return false;
    }
    if (!sequence.Finish(warning, damaged, error)) return false;
    *frames = sequence.Frames();
    return true;
}
