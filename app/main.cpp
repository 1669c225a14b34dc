// Program entry: the desktop program, or a headless command.
#include <QApplication>
#include <QDir>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "app/commandline.h"
#include "app/flash.h"
#include "app/mainform.h"
#include "core/filenames.h"
#include "core/sharedstate.h"
#include "platform/hooks.h"

namespace {
// Qt warns on every start when the session has no runtime folder; give it a private one.
void EnsureRuntimeDir() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
    const QByteArray dir = QDir::tempPath().toLocal8Bit() + "/tarnix-runtime-" + QByteArray::number(getuid());
    struct stat st {};
    if ((mkdir(dir.constData(), 0700) == 0 || errno == EEXIST) && lstat(dir.constData(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0)
        qputenv("XDG_RUNTIME_DIR", dir);
}
}  // namespace

int main(int argc, char** argv) {
    EnsureRuntimeDir();
    CommandLine cmd;
    QString error;
    if (!ParseCommandLine(argc, argv, cmd, &error)) {
        std::fprintf(stderr, "tarnix: %s\n%s", error.toLocal8Bit().constData(), UsageText().toLocal8Bit().constData());
        return 2;
    }
    if (cmd.help) {
        std::fputs(UsageText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (cmd.version) {
        std::printf("tarnix %s\n", TARNIX_VERSION);
        return 0;
    }
    if (cmd.command != CommandLine::Gui && cmd.pictures) {
        // Pictures need fonts, not a display: a GUI application on the offscreen platform.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return RunHeadless(cmd);
    }
    if (cmd.command != CommandLine::Gui) {
        // Headless commands build no window: a core application is enough.
        QCoreApplication app(argc, argv);
        return RunHeadless(cmd);
    }

    TApplication app(argc, argv);
    QApplication::setApplicationName("Tarnix");
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tarnix.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("tarnix"));
    MainForm = new TMainForm;
    MainForm->show();
    Flash = new TFlash;
    if (!cmd.movies.isEmpty()) {
        // The movies open once the splash has gone and the main window is maximised, so that
        // their windows are placed in the whole workspace.
        QObject::connect(
            Flash->Timer1, &QTimer::timeout, MainForm,
            [movies = cmd.movies] {
                for (const QString& m : movies) {
                    QString error;
                    const QString path = AbsoluteFilePath(m, &error);
                    if (path.isEmpty()) {
                        ShowMessage(error);
                        continue;
                    }
                    MovieFolder = path.left(path.lastIndexOf(u'/') + 1);
                    MainForm->OpenMovie(path, true);
                }
            },
            Qt::QueuedConnection);
    }
    const int rc = app.exec();
    delete MainForm;
    return rc;
}
