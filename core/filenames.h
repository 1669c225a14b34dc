// File names are bytes. A QString holds them through a reversible decoding, so that a name that is
// not valid UTF-8 (b\xff.avi) survives the trip from the command line or a folder listing to the
// file system; paths made absolute without guessing; folder entries listed by their bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Valid UTF-8 decodes as usual; every byte that is not part of valid UTF-8 becomes the lone
// surrogate U+DC00 + byte (0xFF gives U+DCFF), which EncodeFileName turns back into that byte.
QString DecodeFileName(const QByteArray& bytes);
// The bytes of a name decoded by DecodeFileName (other lone surrogates become U+FFFD's bytes).
QByteArray EncodeFileName(const QString& name);
// The name for messages and text files: every escaped byte shown as U+FFFD.
QString DisplayFileName(const QString& name);

// Qt's file classes and the C libraries name a file through UTF-8, which cannot hold an escaped
// byte. NativePath gives such a name as "/proc/self/fd/N", a descriptor of the file (or folder)
// held open while the object lives; any other name is given as it is. A file that cannot be
// reached keeps its own name, so the reader reports it as usual.
class NativePath {
public:
    explicit NativePath(const QString& path);
    ~NativePath();
    NativePath(const NativePath&) = delete;
    NativePath& operator=(const NativePath&) = delete;
    const QString& Path() const { return path_; }
    // text with the descriptor's name put back to the name it stands for (for the readers' messages).
    QString Restore(QString text) const;

private:
    QString original_, path_;
    int fd_ = -1;
};

// path made absolute against the working folder, "." and ".." segments resolved as text. Empty,
// with *error saying why, when the working folder cannot be known (it no longer exists, or lies
// deeper than the system can name) or the full path is longer than the system's path limit: a
// path is never taken relative to another folder.
QString AbsoluteFilePath(const QString& path, QString* error);
// The path with one "/" at its end, as folder names are kept.
QString AsFolder(const QString& path);

// What a path is, after following links.
enum class PathKind { Missing, RegularFile, Folder, Other };
PathKind KindOfPath(const QString& path);
// Why path cannot be used as a folder ("it does not exist", "it is not a folder"), "" when it can.
QString FolderProblem(const QString& path);

// The names in folder ("." and ".." left out), each decoded by DecodeFileName, in no set order.
// False with *error when the folder cannot be read.
bool FolderEntryNames(const QString& folder, QStringList& names, QString* error);
