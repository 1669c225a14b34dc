// Output files written whole or not at all, and the targets an output must never take. Every
// writer of the program (result file, fits file, workbook, JPEG picture, POV-Ray scene, AVI clip)
// writes through WholeFile.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <mutex>
#include <vector>

// Why target must not be written as an output, "" when it may: an existing path that is not a
// regular file after following links (a folder, device, named pipe or socket), or the same file
// (device and inode, so links and other spellings count) as one of inputs or as a file given to
// ProtectInputFiles. The text completes "Cannot write ...: ".
QString OutputProblem(const QString& target, const QStringList& inputs = {});

// Whether a and b name the same file: for existing files the same device and inode, else the same
// name in the same folder (after following links).
bool SameFile(const QString& a, const QString& b);

// One of the outputs a command writes together: what it is ("the picture") and where.
struct OutputTarget {
    QString what;
    QString path;
};
// Why outputs cannot be written, "" when they can: two of them have the same name in the same
// folder (*clash set, when given; links at their names count for nothing, being replaced), one is refused by OutputProblem, or no file can be created in its folder
// (OutputFolderProblem). The text is a whole sentence naming the file.
QString OutputsProblem(const std::vector<OutputTarget>& outputs, const QStringList& inputs, bool* clash = nullptr);

// Why no file can be created beside target, "" when one can: a temporary file is created in its
// folder and removed again. The system's reason ("Read-only file system", "Permission denied").
QString OutputFolderProblem(const QString& target);

// Files no output of this process may replace (the movies it reads); every WholeFile refuses them.
void ProtectInputFiles(const QStringList& paths);

// A file written whole or not at all. The bytes go to an unnamed temporary file in the target's
// folder, which Commit() puts in place of the target (keeping an existing file's permissions);
// until then the folder shows nothing new and an earlier file stays as it was, also when the
// process is killed. A symbolic link at the target's name is never written through: the link
// itself is replaced by the new file and the file it names stays as it was. Where the file system has no unnamed
// files a named one (".NAME.tarnix-XXXXXXXX") is used instead; such a file left behind by a killed
// process is removed by the next write into its folder. Failures give the system's reason ("No
// space left on device").
class WholeFile {
public:
    explicit WholeFile(const QString& path);
    ~WholeFile();  // a file not committed is discarded
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // Checks the target (OutputProblem) and starts the temporary file; false with *reason.
    bool Open(QString* reason);
    // Appends n bytes.
    bool Write(const void* data, int64_t n, QString* reason);
    bool Write(const QByteArray& bytes, QString* reason) { return Write(bytes.constData(), bytes.size(), reason); }
    // Overwrites n bytes at offset at (bytes already written); the end stays where it was.
    bool WriteAt(int64_t at, const void* data, int64_t n, QString* reason);
    // Flushes what was written to the disk, so that Commit has little left to wait for; a failure
    // drops the file.
    bool Flush(QString* reason);
    // Flushes the file to the disk and puts it in place of the target; while an OutputGroup is open
    // on this thread, the file is handed to the group instead, which puts it in place later.
    bool Commit(QString* reason);
    // Drops the file; the target stays as it was.
    void Discard();

    bool IsOpen() const { return fd_ >= 0; }
    int64_t Size() const { return size_; }
    // A path that opens the temporary file, for libraries that write to a path of their own.
    QString TemporaryPath() const;

    // Named temporary files even where unnamed ones exist (tests of the named way).
    static void UseNamedTemporariesOnly(bool on);

private:
    friend class OutputGroup;
    QString path_;
    QByteArray target_;  // the target's name as bytes (a link there is replaced, not followed)
    QByteArray named_;   // the named temporary file, when one is used
    int fd_ = -1;
    int64_t size_ = 0;
};

// The outputs of one run put in place together. While a group is open on a thread (or joined by
// it), every WholeFile committed there is kept finished in the group instead of being put in
// place; Commit() puts them all in place, one after the other, once every output is complete. A
// group dropped without Commit() discards its files: every earlier file stays as it was.
class OutputGroup {
public:
    OutputGroup();  // open on this thread until destroyed
    ~OutputGroup();
    OutputGroup(const OutputGroup&) = delete;
    OutputGroup& operator=(const OutputGroup&) = delete;

    // Puts the files in place in the order they were committed; all of them are checked first
    // (OutputProblem), so that a problem found then changes nothing. False with *reason; when a
    // file fails half-way the reason says which files are new and which stayed as they were.
    bool Commit(QString* reason);
    // The paths of the files kept, in order.
    QStringList Paths() const;

    // The group open on this thread, nullptr when none.
    static OutputGroup* Current();
    // A file of the open group that was committed for path and is not in place yet ("/proc/self/fd/N"
    // or its named temporary), else path itself: what reading path back before Commit() opens.
    static QString PendingPath(const QString& path);

    // Makes group (may be nullptr) the one open on this thread while it lives: a writer on another
    // thread joins the group of the run it belongs to.
    class Join {
    public:
        explicit Join(OutputGroup* group);
        ~Join();
        Join(const Join&) = delete;
        Join& operator=(const Join&) = delete;

    private:
        OutputGroup* previous_;
    };

private:
    friend class WholeFile;
    struct Kept {
        QString path;
        QByteArray target;
        QByteArray named;
        int fd = -1;
    };
    void Keep(Kept k);
    void DiscardAll();
    mutable std::mutex mutex_;
    std::vector<Kept> kept_;
    OutputGroup* previous_ = nullptr;
};

// bytes written to path whole or not at all (WholeFile); false with *reason.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* reason);
