// Output files written whole or not at all, and the targets an output must never take. Every
// writer of the program (result file, fits file, workbook, JPEG picture, POV-Ray scene, AVI clip)
// writes through WholeFile.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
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
// Why outputs cannot be written, "" when they can: two of them are the same file (*clash set, when
// given), or one is refused by OutputProblem. The text is a whole sentence naming the file.
QString OutputsProblem(const std::vector<OutputTarget>& outputs, const QStringList& inputs, bool* clash = nullptr);

// Files no output of this process may replace (the movies it reads); every WholeFile refuses them.
void ProtectInputFiles(const QStringList& paths);

// A file written whole or not at all. The bytes go to an unnamed temporary file in the target's
// folder, which Commit() puts in place of the target (following a link to the file it names,
// keeping an existing file's permissions); until then the folder shows nothing new and an earlier
// file stays as it was, also when the process is killed. Where the file system has no unnamed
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
    // Flushes the file to the disk and puts it in place of the target.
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
    QString path_;
    QByteArray target_;  // the file the target names, links followed
    QByteArray named_;   // the named temporary file, when one is used
    int fd_ = -1;
    int64_t size_ = 0;
};

// bytes written to path whole or not at all (WholeFile); false with *reason.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* reason);
