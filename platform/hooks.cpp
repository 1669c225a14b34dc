#include "platform/hooks.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QFileDialog>
#include <QMessageBox>
#include <cstdio>
#include <deque>

namespace {
bool headless = false;
bool printMessages = false;
QStringList messages;
QStringList openedFiles;
std::deque<QString> dialogAnswers;
QStringList dialogProposals;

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
    if (headless) {
        dialogProposals << folder;
        return NextAnswer();
    }
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter) {
    if (headless) {
        dialogProposals << proposed;
        return NextAnswer();
    }
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

QString AskFolderName(QWidget* parent, const QString& caption, const QString& folder) {
    if (headless) {
        dialogProposals << folder;
        return NextAnswer();
    }
    return QFileDialog::getExistingDirectory(parent, caption, folder);
}

void PrepareDialogAnswer(const QString& answer) { dialogAnswers.push_back(answer); }

QStringList TakeDialogProposals() {
    QStringList p = dialogProposals;
    dialogProposals.clear();
    return p;
}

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
