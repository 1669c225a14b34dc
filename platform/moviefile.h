// Why a path cannot be opened as a movie, found before anything is read from it (a named pipe
// would block the reader): "" when it can be tried. Shared by the readers and the main window.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "platform/moviefile.h is a platform header (dialogs, message hooks, widgets, files), above this layer: return the outcome to the caller instead"
#endif

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// Missing, a loop of symbolic links, a dangling link, a folder, a named pipe or another special
// file, or empty.
inline QString MovieFileProblem(const QString& fileName) {
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        const int err = errno;
        if (err == ELOOP) return QStringLiteral("its path runs into a loop of symbolic links");
        struct stat link {};
        if (err == ENOENT && ::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            return QStringLiteral("it is a symbolic link to %1, which does not exist")
                .arg(QFileInfo(fileName).symLinkTarget());
        if (err == ENOENT || err == ENOTDIR) return QStringLiteral("the file does not exist");
        return QStringLiteral("the file cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(err)));
    }
    if (S_ISDIR(st.st_mode)) return QStringLiteral("it is a folder, not a movie file");
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("it is a named pipe (FIFO), not a movie file");
    if (S_ISSOCK(st.st_mode)) return QStringLiteral("it is a socket, not a movie file");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return QStringLiteral("it is a device, not a movie file");
    if (!S_ISREG(st.st_mode)) return QStringLiteral("it is not a regular file");
    if (st.st_size == 0) return QStringLiteral("the file is empty");
    return QString();
}
