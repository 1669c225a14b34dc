/*
 * Writes outputs through a temporary file in the target's folder and moves it onto the target only
 * when complete, and screens out targets that must not be replaced. Open checks the target, sweeps
 * old leftovers from the folder once, and prefers an unnamed O_TMPFILE file, falling back to a
 * randomly named hidden file held under a write lock. Write and WriteAt fill it. Commit syncs it,
 * checks the target again, and either puts it in place or hands it to the thread's open
 * OutputGroup, which places all kept files in order or discards them. Files are compared by device
 * and inode, so links and other spellings of one file match.
 */
#include "core/wholefile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "core/filenames.h"

namespace {
// Turns an errno value into the system's message, decoded from the local 8-bit encoding, for the
// reason texts.
QString SystemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Set by UseNamedTemporariesOnly and read by Open to skip the O_TMPFILE attempt; atomic, so Open
// on any thread can read it while another thread sets it.
std::atomic<bool> namedOnly{false};

// Where the temporary files of a writer are recognised: ".NAME" + kMark + 8 of [0-9a-z].
constexpr char kMark[] = ".tarnix-";
// Exactly this many trailing characters are checked by IsTemporaryName.
constexpr int kRandomChars = 8;
// A named temporary file younger than this is never taken for a leftover.
constexpr time_t kLeftoverAge = 60;

// "a/b" gives "a", "/b" gives "/" rather than an empty string, and a bare "b" gives ".", so the
// result can always be passed to open or stat as a folder.
QByteArray FolderPart(const QByteArray& p) {
    const qsizetype slash = p.lastIndexOf('/');
    if (slash < 0) return ".";
    if (slash == 0) return "/";
    return p.left(slash);
}
// lastIndexOf gives -1 when there is no slash, so adding 1 yields the whole string.
QByteArray NamePart(const QByteArray& p) { return p.mid(p.lastIndexOf('/') + 1); }

// The file that p names after following its links (which need not exist); "" with errno ELOOP
// for a loop.
QByteArray FinalTarget(QByteArray p) {
    // Each pass resolves one link; a path that is missing or is not a link ends the walk, so the
    // result may name a file that does not exist.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        // A link's st_size is the length of its text; a size of zero falls back to a 4096-byte
        // buffer.
        QByteArray link(st.st_size > 0 ? st.st_size + 1 : 4096, '\0');
        const ssize_t n = ::readlink(p.constData(), link.data(), size_t(link.size()));
        if (n < 0) return p;
        link.truncate(n);
        // A relative link is resolved against the link's own folder, not the working folder: a
        // link "x" in "/d" pointing to "y" continues at "/d/y".
        p = link.startsWith('/') ? link : FolderPart(p) + '/' + link;
    }
    errno = ELOOP;
    return QByteArray();
}

// Uses one process-wide generator, seeded once. The mutex serialises draws from writers on several
// threads. Each character is one of the 36 in [0-9a-z], which is what IsTemporaryName accepts.
QByteArray RandomChars() {
    static std::mutex m;
    static std::mt19937_64 gen{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::lock_guard lock(m);
    QByteArray s;
    for (int i = 0; i < kRandomChars; ++i) s += digits[gen() % 36];
    return s;
}

// A new name for a temporary file of target in its folder.
QByteArray TemporaryName(const QByteArray& target) {
    // "/d/out.txt" gives "/d/.out.txt.tarnix-" followed by 8 random characters. The name part is
    // cut to 200 bytes, so the whole name is at most 1 + 200 + 8 + 8 = 217 bytes.
    return FolderPart(target) + "/." + NamePart(target).left(200) + kMark + RandomChars();
}

bool IsTemporaryName(const char* name) {
    // tail is the 8-byte mark plus 8 random characters, 16 bytes in all. A name therefore needs at
    // least 18 bytes: the leading dot, at least one name byte, and the tail.
    const size_t n = std::strlen(name), tail = sizeof kMark - 1 + kRandomChars;
    if (n < tail + 2 || name[0] != '.') return false;
    if (std::memcmp(name + n - tail, kMark, sizeof kMark - 1) != 0) return false;
    // Only the last 8 characters are checked against [0-9a-z]; the bytes between the dot and the
    // mark are not looked at.
    for (size_t i = n - kRandomChars; i < n; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'z'))) return false;
    return true;
}

// Marks the file as being written: a leftover is a temporary file nobody holds such a lock on.
void HoldLock(int fd) {
    // An F_OFD_SETLK lock belongs to the open file description, so it also conflicts with another
    // open of the same file in this process. Zero l_start and l_len cover the whole file. The
    // result of the call is not checked.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &fl);
}

// Removes the temporary files that writers killed before they finished left in folder: once per
// folder and process, only files no writer holds and older than a minute.
void RemoveLeftovers(const QByteArray& folder) {
    static std::mutex m;
    static std::set<QByteArray> done;
    {
        std::lock_guard lock(m);
        // insert returns false for a folder that was already swept, so each folder is read at most
        // once per process.
        if (!done.insert(folder).second) return;
    }
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return;
    const time_t now = ::time(nullptr);
    std::vector<QByteArray> leftovers;
    while (const dirent* e = ::readdir(dir)) {
        if (!IsTemporaryName(e->d_name)) continue;
        const QByteArray path = folder + '/' + e->d_name;
        // O_NOFOLLOW refuses a link that carries a temporary-file name, and O_NONBLOCK keeps the
        // open from waiting on a named pipe. O_RDWR is needed because a write lock requires a
        // descriptor opened for writing.
        const int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // A file is a leftover only if it is regular, unmodified for at least 60 seconds, and its
        // write lock can be taken, which means no writer holds HoldLock's lock on it. Closing fd
        // releases the lock taken here.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime >= kLeftoverAge &&
            ::fcntl(fd, F_OFD_SETLK, &fl) == 0)
            leftovers.push_back(path);
        ::close(fd);
    }
    ::closedir(dir);
    // Files are removed only after the folder is closed, so nothing is unlinked while readdir is
    // still walking it.
    for (const QByteArray& path : leftovers) ::unlink(path.constData());
}

// For an existing file, device and inode with an empty name. For a missing file, its folder's
// device and inode plus its name. When even the folder cannot be found, zero ids plus the raw
// path.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    QByteArray name;  // for a file that does not exist: its name in the folder dev/ino
    bool operator==(const Identity&) const = default;
};

bool ExistingIdentity(const QByteArray& path, Identity& id) {
    struct stat st {};
    // stat follows links, so a link and the file it names get the same identity.
    if (::stat(path.constData(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino, {}};
    return true;
}

// For a missing "out/x.csv", the identity is the dev/ino of out plus "x.csv", so "out" and "./out"
// agree. The raw path is used when the links loop or the final folder cannot be stat'd.
Identity IdentityOf(const QString& path) {
    const QByteArray bytes = EncodeFileName(path);
    Identity id;
    if (ExistingIdentity(bytes, id)) return id;
    const QByteArray target = FinalTarget(bytes);
    if (!target.isEmpty() && ExistingIdentity(FolderPart(target), id)) {
        id.name = NamePart(target);
        return id;
    }
    return {0, 0, bytes};
}

struct ProtectedFile {
    QString path;
    Identity id;
};
// Filled by ProtectInputFiles and read by OutputProblem, both under protectedMutex, because
// writers on several threads consult it.
std::mutex protectedMutex;
std::vector<ProtectedFile> protectedFiles;

QString NotRegular(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("it is a folder, not a regular file");
    if (S_ISFIFO(mode)) return QStringLiteral("it is a named pipe (FIFO), not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("it is a device, not a regular file");
    if (S_ISSOCK(mode)) return QStringLiteral("it is a socket, not a regular file");
    return QStringLiteral("it is not a regular file");
}

QString SameAsMovie(const QString& movie) {
    return QStringLiteral("it is the same file as the movie \"%1\", which an output never replaces")
        .arg(DisplayFileName(movie));
}
}  // namespace

QString OutputProblem(const QString& target, const QStringList& inputs) {
    struct stat st {};
    // stat follows links, so a link to a folder is refused and a link to an input counts as that
    // input.
    if (::stat(EncodeFileName(target).constData(), &st) != 0) {
        if (errno == ELOOP) return QStringLiteral("its path runs into a loop of symbolic links");
        return QString();  // nothing there yet (or out of reach: opening says why)
    }
    if (!S_ISREG(st.st_mode)) return NotRegular(st.st_mode);
    const Identity id{st.st_dev, st.st_ino, {}};
    for (const QString& input : inputs) {
        Identity in;
        // An input that no longer exists cannot match and is skipped.
        if (ExistingIdentity(EncodeFileName(input), in) && in == id) return SameAsMovie(input);
    }
    std::lock_guard lock(protectedMutex);
    for (const ProtectedFile& p : protectedFiles) {
        // Still that file (its inode may have been freed and reused since).
        Identity now;
        if (p.id == id && ExistingIdentity(EncodeFileName(p.path), now) && now == id) return SameAsMovie(p.path);
    }
    return QString();
}

// Goes through IdentityOf: existing files compare by device and inode, and missing ones by folder
// identity and name.
bool SameFile(const QString& a, const QString& b) { return IdentityOf(a) == IdentityOf(b); }

namespace {
// Whether two outputs take the same name: the same name in the same folder (its links followed).
// A link or a hard link at an output's name is replaced, so outputs of other names never meet.
bool SameOutput(const QString& a, const QString& b) {
    const QByteArray x = EncodeFileName(a), y = EncodeFileName(b);
    // Different final names never clash, because each output replaces only its own name.
    if (NamePart(x) != NamePart(y)) return false;
    Identity fx, fy;
    // Folders are compared by identity when both exist, so "d" and "./d" agree; otherwise their
    // spellings are compared as bytes.
    if (ExistingIdentity(FolderPart(x), fx) && ExistingIdentity(FolderPart(y), fy)) return fx == fy;
    return FolderPart(x) == FolderPart(y);
}
}  // namespace

QString OutputsProblem(const std::vector<OutputTarget>& outputs, const QStringList& inputs, bool* clash) {
    // The checks run in this order: name clashes, then each target, then each folder's
    // writability. The first problem found is returned, so *clash is true only for a name clash.
    if (clash) *clash = false;
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (SameOutput(outputs[i].path, outputs[j].path)) {
                if (clash) *clash = true;
                return QStringLiteral("%1 and %2 would be the same file (\"%3\", \"%4\"); give them different names")
                    .arg(outputs[i].what, outputs[j].what, DisplayFileName(outputs[i].path),
                         DisplayFileName(outputs[j].path));
            }
    for (const OutputTarget& o : outputs)
        if (const QString problem = OutputProblem(o.path, inputs); !problem.isEmpty())
            return QStringLiteral("Cannot write %1 \"%2\": %3").arg(o.what, DisplayFileName(o.path), problem);
    std::set<QByteArray> folders;  // each folder tried once
    for (const OutputTarget& o : outputs)
        if (folders.insert(FolderPart(EncodeFileName(o.path))).second)
            if (const QString problem = OutputFolderProblem(o.path); !problem.isEmpty())
                return QStringLiteral("Cannot write %1 \"%2\": %3").arg(o.what, DisplayFileName(o.path), problem);
    return QString();
}

QString OutputFolderProblem(const QString& target) {
    const QByteArray name = EncodeFileName(target);
    // The check creates a real file, because permission bits alone do not reveal a read-only file
    // system. O_EXCL with O_NOFOLLOW never opens or follows anything already there. EEXIST only
    // means the random name was taken, so a new name is drawn, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray probe = TemporaryName(name);
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
            return QString();
        }
        if (errno != EEXIST) return SystemError(errno);
    }
    return SystemError(EEXIST);
}

// Each existing path is stored with its identity at this moment, and missing paths are skipped. A
// path already known with the same identity is not added again; if the file at that path has
// changed, it gets a second entry.
void ProtectInputFiles(const QStringList& paths) {
    std::lock_guard lock(protectedMutex);
    for (const QString& path : paths) {
        Identity id;
        if (!ExistingIdentity(EncodeFileName(path), id)) continue;
        const bool known = std::any_of(protectedFiles.begin(), protectedFiles.end(),
                                       [&](const ProtectedFile& p) { return p.id == id && p.path == path; });
        if (!known) protectedFiles.push_back({path, id});
    }
}

void WholeFile::UseNamedTemporariesOnly(bool on) { namedOnly = on; }

WholeFile::WholeFile(const QString& path) : path_(path) {}

// After a successful Commit, fd_ is -1 and named_ is empty, so Discard removes nothing.
WholeFile::~WholeFile() { Discard(); }

// A second call finds nothing to do. A named temporary is unlinked; an unnamed one disappears when
// its descriptor is closed.
void WholeFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!named_.isEmpty()) ::unlink(named_.constData());
    named_.clear();
    size_ = 0;
}

bool WholeFile::Open(QString* reason) {
    // Reopening the same WholeFile drops whatever was written before.
    Discard();
    const auto fail = [&](const QString& why) {
        if (reason) *reason = why;
        Discard();
        return false;
    };
    if (path_.isEmpty()) return fail(QStringLiteral("no file name was given"));
    // No inputs list is passed here, so only the file-type rules and the files from
    // ProtectInputFiles apply.
    const QString problem = OutputProblem(path_);
    if (!problem.isEmpty()) return fail(problem);
    // The name itself: a link there is replaced by the new file, never written through.
    target_ = EncodeFileName(path_);
    const QByteArray folder = FolderPart(target_);
    RemoveLeftovers(folder);
    if (!namedOnly) {
        // O_TMPFILE takes a folder and creates a file without a name. Only EOPNOTSUPP, EISDIR and
        // EINVAL, which mean it is not supported, fall through to the named way; any other error
        // fails at once.
        fd_ = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(SystemError(errno));
        // Putting the file in place goes through /proc; without it the file gets a name at once.
        if (fd_ >= 0 && ::access(QByteArray("/proc/self/fd/" + QByteArray::number(fd_)).constData(), F_OK) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // O_EXCL refuses an existing name, so EEXIST draws a new random name; after 100 clashes in a
    // row the open gives up with EEXIST.
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        const QByteArray name = TemporaryName(target_);
        fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) named_ = name;
        else if (errno != EEXIST) return fail(SystemError(errno));
    }
    if (fd_ < 0) return fail(SystemError(EEXIST));
    // The lock keeps RemoveLeftovers in this or another process away from the file while it is
    // being written.
    HoldLock(fd_);
    return true;
}

namespace {
// Writes n bytes at the descriptor's position (at < 0) or at offset at; false with the system's
// reason. A write that takes nothing has met a full disk.
bool WriteAll(int fd, const char* p, int64_t n, int64_t at, QString* reason) {
    while (n > 0) {
        // Each request is capped at 2^30 bytes, so a 3 GiB buffer takes at least three calls; a
        // short write continues from where it stopped.
        const size_t chunk = size_t(std::min<int64_t>(n, int64_t(1) << 30));
        const ssize_t r = at < 0 ? ::write(fd, p, chunk) : ::pwrite(fd, p, chunk, off_t(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (reason) *reason = SystemError(r < 0 ? errno : ENOSPC);
            return false;
        }
        p += r;
        n -= r;
        // pwrite does not move the descriptor's position, so the offset is advanced here.
        if (at >= 0) at += r;
    }
    return true;
}
}  // namespace

bool WholeFile::Write(const void* data, int64_t n, QString* reason) {
    if (fd_ < 0) {
        if (reason) *reason = QStringLiteral("the file is not open");
        return false;
    }
    if (!WriteAll(fd_, static_cast<const char*>(data), n, -1, reason)) return false;
    // size_ is the length appended so far and is the bound WriteAt checks against.
    size_ += n;
    return true;
}

bool WholeFile::WriteAt(int64_t at, const void* data, int64_t n, QString* reason) {
    // With 100 bytes written, WriteAt(96, p, 4) is accepted and WriteAt(98, p, 4) is refused,
    // because 102 > 100.
    if (fd_ < 0 || at < 0 || at + n > size_) {
        if (reason) *reason = QStringLiteral("the file is not open, or the place is outside what was written");
        return false;
    }
    return WriteAll(fd_, static_cast<const char*>(data), n, at, reason);
}

bool WholeFile::Flush(QString* reason) {
    if (fd_ >= 0 && ::fsync(fd_) == 0) return true;
    if (reason) *reason = fd_ < 0 ? QStringLiteral("the file is not open") : SystemError(errno);
    // After a failed Flush the file is gone, so a later Commit reports that it is not open.
    Discard();
    return false;
}

namespace {
// Set by OutputGroup's constructor and by Join, so Commit sees only a group that is open on or
// joined by its own thread.
thread_local OutputGroup* openGroup = nullptr;

// Puts the finished file fd (named: its named temporary file, else unnamed) in place of target,
// replacing what is there, a symbolic link included, in one step and keeping an existing regular
// file's permissions. False with the system's reason; the file stays open then.
bool PutInPlace(const QByteArray& target, int fd, const QByteArray& named, QString* reason) {
    const auto fail = [&](int err) {
        if (reason) *reason = SystemError(err);
        return false;
    };
    struct stat st {};
    // Copies an existing regular file's permission bits (07777) to the new file. lstat means a
    // link at the target is not followed, so in that case the new file keeps its creation mode.
    if (::lstat(target.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 07777) != 0)
        return fail(errno);
    // A named temporary lies in the same folder, so rename replaces the file or link at the target
    // in one step.
    if (!named.isEmpty()) return ::rename(named.constData(), target.constData()) == 0 || fail(errno);
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    // linkat with AT_SYMLINK_FOLLOW on /proc/self/fd/N gives the unnamed file a name; it fails
    // with EEXIST when the target exists, because linkat never overwrites.
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return fail(errno);
    // An existing file (or link) is replaced in one step: the new one gets a name beside it first.
    QByteArray temp;
    for (int attempt = 0; temp.isEmpty() && attempt < 100; ++attempt) {
        const QByteArray name = TemporaryName(target);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0) temp = name;
        else if (errno != EEXIST) return fail(errno);
    }
    if (temp.isEmpty()) return fail(EEXIST);
    // If the rename fails, the extra name is removed so that no second link to the new file
    // remains.
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return fail(err);
    }
    return true;
}

QString QuotedNames(const QStringList& paths) {
    QStringList quoted;
    // {"a.csv", "b.jpg"} gives both names, each in double quotes, joined by a comma and a space.
    for (const QString& p : paths) quoted << QStringLiteral("\"%1\"").arg(DisplayFileName(p));
    return quoted.join(QStringLiteral(", "));
}
}  // namespace

bool WholeFile::Commit(QString* reason) {
    const auto fail = [&](const QString& why) {
        if (reason) *reason = why;
        Discard();
        return false;
    };
    if (fd_ < 0) return fail(QStringLiteral("the file is not open"));
    // Data reaches the disk before the target is touched, so the target never shows a partly
    // written file.
    if (::fsync(fd_) != 0) return fail(SystemError(errno));
    // The target may have changed while the file was written.
    const QString problem = OutputProblem(path_);
    if (!problem.isEmpty()) return fail(problem);
    // The descriptor and any named temporary pass to the group. Clearing them here keeps Discard
    // and the destructor from closing or removing them.
    if (OutputGroup* group = openGroup) {
        group->Keep({path_, target_, named_, fd_});
        named_.clear();
        fd_ = -1;
        size_ = 0;
        return true;
    }
    QString why;
    // PutInPlace leaves the file open on failure, and fail then discards it.
    if (!PutInPlace(target_, fd_, named_, &why)) return fail(why);
    named_.clear();
    ::close(fd_);
    fd_ = -1;
    return true;
}

// Groups nest: each one remembers the group that was open before it, and the destructor restores
// that group.
OutputGroup::OutputGroup() : previous_(openGroup) { openGroup = this; }

OutputGroup::~OutputGroup() {
    DiscardAll();
    // The check keeps a group destroyed while another one is current from replacing that current
    // group.
    if (openGroup == this) openGroup = previous_;
}

OutputGroup* OutputGroup::Current() { return openGroup; }

// Join owns nothing; it only swaps the thread's current group and restores the previous one when
// it is destroyed.
OutputGroup::Join::Join(OutputGroup* group) : previous_(openGroup) { openGroup = group; }
OutputGroup::Join::~Join() { openGroup = previous_; }

void OutputGroup::Keep(Kept k) {
    std::lock_guard lock(mutex_);
    kept_.push_back(std::move(k));
}

// No target is touched: named temporaries are unlinked, and unnamed ones vanish when their
// descriptors close.
void OutputGroup::DiscardAll() {
    std::lock_guard lock(mutex_);
    for (const Kept& k : kept_) {
        if (k.fd >= 0) ::close(k.fd);
        if (!k.named.isEmpty()) ::unlink(k.named.constData());
    }
    kept_.clear();
}

QStringList OutputGroup::Paths() const {
    std::lock_guard lock(mutex_);
    QStringList paths;
    for (const Kept& k : kept_) paths << k.path;
    return paths;
}

QString OutputGroup::PendingPath(const QString& path) {
    OutputGroup* group = openGroup;
    if (!group) return path;
    std::lock_guard lock(group->mutex_);
    // The search runs from the newest entry, so if a path was committed twice, the later file is
    // read back. An unnamed file kept with fd 7 gives "/proc/self/fd/7".
    for (auto it = group->kept_.rbegin(); it != group->kept_.rend(); ++it)
        if (it->path == path)
            return it->named.isEmpty() ? QStringLiteral("/proc/self/fd/%1").arg(it->fd) : DecodeFileName(it->named);
    return path;
}

bool OutputGroup::Commit(QString* reason) {
    std::vector<Kept> kept;
    {
        std::lock_guard lock(mutex_);
        // The list is taken out under the lock, so the destructor's DiscardAll no longer sees
        // these entries and this Commit owns them.
        kept.swap(kept_);
    }
    QStringList all;
    for (const Kept& k : kept) all << k.path;
    // drop(i) closes and removes the files from entry i onward; earlier entries were already
    // placed and cleared.
    const auto drop = [&](size_t from) {
        for (size_t i = from; i < kept.size(); ++i) {
            if (kept[i].fd >= 0) ::close(kept[i].fd);
            if (!kept[i].named.isEmpty()) ::unlink(kept[i].named.constData());
        }
    };
    // Every target checked before any is replaced: a problem found now changes nothing.
    for (const Kept& k : kept)
        if (const QString problem = OutputProblem(k.path); !problem.isEmpty()) {
            drop(0);
            if (reason)
                *reason = QStringLiteral("Cannot write \"%1\": %2. Nothing was written; %3 stay as they were.")
                              .arg(DisplayFileName(k.path), problem, QuotedNames(all));
            return false;
        }
    // Placing is not one step across files: if the third of four fails, the first two are already
    // new and the rest are dropped.
    for (size_t i = 0; i < kept.size(); ++i) {
        QString why;
        if (PutInPlace(kept[i].target, kept[i].fd, kept[i].named, &why)) {
            ::close(kept[i].fd);
            // Clearing fd and named keeps a later drop from touching this entry.
            kept[i].fd = -1;
            kept[i].named.clear();
            continue;
        }
        drop(i);
        if (reason) {
            // With a, b and c failing at b (i = 1), placed is [a] and old is [b, c], giving New:
            // "a"; not written, as they were before: "b", "c".
            const QStringList placed = all.mid(0, qsizetype(i)), old = all.mid(qsizetype(i));
            *reason = QStringLiteral("Cannot write \"%1\": %2. ").arg(DisplayFileName(kept[i].path), why) +
                      (placed.isEmpty() ? QStringLiteral("Nothing was written; ")
                                        : QStringLiteral("New: %1; not written, as they were before: ").arg(QuotedNames(placed))) +
                      QuotedNames(old) + (placed.isEmpty() ? QStringLiteral(" stay as they were.") : QStringLiteral("."));
        }
        return false;
    }
    return true;
}

QString WholeFile::TemporaryPath() const {
    // The result is empty when the file is not open; otherwise it is the named temporary's own
    // path, or the /proc link that opens the unnamed file.
    if (fd_ < 0) return QString();
    if (!named_.isEmpty()) return DecodeFileName(named_);
    return QStringLiteral("/proc/self/fd/%1").arg(fd_);
}

bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* reason) {
    WholeFile file(path);
    // The chain stops at the first failure, which has set *reason; the destructor then discards
    // any file that was not committed.
    return file.Open(reason) && file.Write(bytes, reason) && file.Commit(reason);
}
