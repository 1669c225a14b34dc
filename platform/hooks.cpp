#include "platform/hooks.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QFileDialog>
#include <QMessageBox>
#include <cstdio>
#include <deque>

#include "core/filenames.h"
#include "core/wholefile.h"

namespace {
bool headless = false;
bool printMessages = false;
QStringList messages;
QStringList openedFiles;
std::deque<QString> dialogAnswers;

QString NextAnswer() {
    if (dialogAnswers.empty()) return QString();
    QString a = dialogAnswers.front();
    dialogAnswers.pop_front();
    return a;
}
}  // namespace

void SetHeadlessHooks(bool on, bool print) {
    headless = on;
    printMessages = print;
}

bool HeadlessHooks() { return headless; }

void ShowMessage(const QString& text) {
    messages << text;
    if (headless) {
        if (printMessages) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    QMessageBox::information(nullptr, QCoreApplication::applicationName(), text);
}

QStringList TakeMessages() {
    QStringList m = messages;
    messages.clear();
    return m;
}

QString AskOpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
    if (headless) return NextAnswer();
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter) {
    if (headless) return NextAnswer();
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

QString AskOutputFileName(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter,
                          const QStringList& inputs, const std::function<QString(const QString&)>& complete) {
    for (;;) {
        QString answer = AskSaveFileName(parent, caption, proposed, filter);
        if (!answer.isEmpty() && complete) answer = complete(answer);
        if (answer.isEmpty()) return answer;
        const QString problem = OutputProblem(answer, inputs);
        if (problem.isEmpty()) return answer;
        ShowMessage(QStringLiteral("Cannot save to \"%1\": %2.\nChoose another name.").arg(DisplayFileName(answer), problem));
    }
}

void PrepareDialogAnswer(const QString& answer) { dialogAnswers.push_back(answer); }

void ProcessMessages() { QCoreApplication::processEvents(); }

bool OpenWithDesktop(const QString& path) {
    openedFiles << path;
    if (headless) return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QStringList TakeOpenedFiles() {
    QStringList f = openedFiles;
    openedFiles.clear();
    return f;
}
