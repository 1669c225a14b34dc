/*
 * Converts file names between the bytes the system uses and QStrings without losing a byte, and
 * wraps the POSIX calls that take such names. DecodeFileName keeps valid UTF-8 and turns each
 * other byte into a lone surrogate. EncodeFileName turns that surrogate back into the same byte
 * before open, stat or opendir sees the name, while DisplayFileName only masks it for messages.
 * NativePath hands Qt a /proc/self/fd name for a file whose name holds such bytes.
 */
#include "core/filenames.h"

#include <QDir>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char16_t kEscapeBase = 0xDC00;  // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

QString SystemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Length of the valid UTF-8 sequence at p (end - p bytes left) and its code point; 0 when the
// bytes there are not one (overlong forms, encoded surrogates and code points past U+10FFFF are not).
int Utf8Sequence(const unsigned char* p, const unsigned char* end, char32_t* cp) {
    const unsigned char b = p[0];
    int n;
    char32_t c, least;
    // Lead bytes 0xC0, 0xC1 and 0xF5..0xFF are refused outright. Example: E2 82 AC gives n = 3 and
    // c = 0x2, then 0x82, then 0x20AC, which is at least 0x800, so 3 is returned with U+20AC; E0
    // 80 80 decodes to 0, below 0x800, and is refused.
    if (b >= 0xC2 && b <= 0xDF) n = 2, c = b & 0x1F, least = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, c = b & 0x0F, least = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, c = b & 0x07, least = 0x10000;
    else return 0;
    // A sequence cut short by the end of the name is not one; the caller then escapes its lead
    // byte alone.
    if (end - p < n) return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *cp = c;
    return n;
}

bool IsEscape(char16_t u) { return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF; }

// Whether name holds a surrogate that is not half of a pair.
bool HasLoneSurrogate(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) ++i;
        else if (c.isSurrogate()) return true;
    }
    return false;
}
}  // namespace

QString DecodeFileName(const QByteArray& bytes) {
    QString s = QString::fromUtf8(bytes);
    // Qt's decoder puts U+FFFD for every byte it cannot decode; without one the name was valid.
    if (!s.contains(QChar::ReplacementCharacter) || s.toUtf8() == bytes) return s;
    // The name is decoded again byte by byte. ASCII is kept as it is and each valid sequence
    // becomes its code point. Every other byte b becomes U+DC00 + b, and since bytes below 0x80
    // never reach that branch, escapes stay within U+DC80..U+DCFF.
    s.clear();
    s.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        char32_t cp = 0;
        if (*p < 0x80) {
            s += QChar(char16_t(*p++));
        } else if (const int n = Utf8Sequence(p, end, &cp)) {
            s += QString::fromUcs4(&cp, 1);
            p += n;
        } else {
            s += QChar(char16_t(kEscapeBase + *p++));
        }
    }
    return s;
}

QByteArray EncodeFileName(const QString& name) {
    // A name with no lone surrogate holds no escaped byte, so plain UTF-8 gives its bytes.
    if (!HasLoneSurrogate(name)) return name.toUtf8();
    QByteArray out;
    out.reserve(name.size() * 3);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            out += name.mid(i, 2).toUtf8();
            ++i;
        } else if (IsEscape(c.unicode())) {
            out += char(c.unicode() - kEscapeBase);
        } else if (c.isSurrogate()) {
            // A lone surrogate outside the escape range has no byte of its own and is written as
            // U+FFFD in UTF-8.
            out += "\xEF\xBF\xBD";
        } else {
            out += QString(c).toUtf8();
        }
    }
    return out;
}

QString DisplayFileName(const QString& name) {
    if (!HasLoneSurrogate(name)) return name;
    QString out = name;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) ++i;
        else if (out[i].isSurrogate()) out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

NativePath::NativePath(const QString& path) : original_(path), path_(path) {
    if (!HasLoneSurrogate(path)) return;
    // Only a name holding escaped bytes is opened. O_PATH gives a descriptor for a file or folder
    // without opening it for reading. If open fails, path_ keeps the name itself.
    fd_ = ::open(EncodeFileName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd_ >= 0) path_ = QStringLiteral("/proc/self/fd/%1").arg(fd_);
}

NativePath::~NativePath() {
    if (fd_ >= 0) ::close(fd_);
}

QString NativePath::Restore(QString text) const {
    if (fd_ >= 0) text.replace(path_, original_);
    return text;
}

QString AbsoluteFilePath(const QString& path, QString* error) {
    const auto fail = [&](const QString& why) {
        if (error) *error = QStringLiteral("Cannot find the full path of \"%1\": %2").arg(DisplayFileName(path), why);
        return QString();
    };
    if (path.isEmpty()) return fail(QStringLiteral("the name is empty"));
    QString full = path;
    if (!path.startsWith(u'/')) {
        // With a null buffer and size 0, getcwd allocates a buffer of the needed size, released
        // with free below.
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) return fail(QStringLiteral("the working folder cannot be determined (%1)").arg(SystemError(errno)));
        const QByteArray folder(cwd);
        std::free(cwd);
        // glibc can name a working folder past the limit, but no call would accept the result.
        if (folder.size() >= PATH_MAX)
            return fail(QStringLiteral("the working folder lies deeper than the system's path limit (%1 bytes)")
                            .arg(PATH_MAX));
        // Example: working folder /home/u and path a/../b give /home/u/a/../b, which cleanPath
        // turns into /home/u/b.
        full = DecodeFileName(folder) + u'/' + path;
    }
    full = QDir::cleanPath(full);
    // The limit is checked on the encoded bytes, and >= leaves room for the terminating NUL.
    if (EncodeFileName(full).size() >= PATH_MAX)
        return fail(QStringLiteral("the full path is longer than the system's path limit (%1 bytes)").arg(PATH_MAX));
    return full;
}

PathKind KindOfPath(const QString& path) {
    struct stat st {};
    // Any failure of stat, not only a missing entry, is reported as Missing.
    if (::stat(EncodeFileName(path).constData(), &st) != 0) return PathKind::Missing;
    if (S_ISREG(st.st_mode)) return PathKind::RegularFile;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    return PathKind::Other;
}

QString FolderProblem(const QString& path) {
    struct stat st {};
    if (::stat(EncodeFileName(path).constData(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT) return QStringLiteral("it does not exist");
        if (err == ENOTDIR) return QStringLiteral("a part of its path is not a folder");
        return SystemError(err);
    }
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("it is not a folder");
    return QString();
}

bool FolderEntryNames(const QString& folder, QStringList& names, QString* error) {
    names.clear();
    DIR* dir = ::opendir(EncodeFileName(folder).constData());
    if (!dir) {
        if (error) *error = SystemError(errno);
        return false;
    }
    // errno is cleared before each readdir, so a null return with errno still 0 means the end of
    // the folder, not an error.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names << DecodeFileName(QByteArray(e->d_name));
        errno = 0;
    }
    // Saved before closedir, which may set errno itself. On a read error, names keeps the entries
    // read so far.
    const int err = errno;
    ::closedir(dir);
    if (err != 0) {
        if (error) *error = SystemError(err);
        return false;
    }
    return true;
}

QString AsFolder(const QString& path) { return path.endsWith(u'/') ? path : path + u'/'; }
