/*
 * Routes every message, yes/no question, file dialog and desktop-open request through one switch
 * set by SetHeadlessHooks. Headless, nothing is shown: messages and questions go into file-scope
 * lists, and each dialog or question takes the front of a queue filled in advance by
 * PrepareDialogAnswer or PrepareQuestionAnswer. Otherwise Qt's dialogs run. ShowMessage and
 * OpenWithDesktop record in both modes, and each Take function hands over what was recorded and
 * clears it, so a caller sees only what happened since its last call. The state is plain globals
 * with no locking.
 */
#include "platform/hooks.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "core/filenames.h"
#include "core/wholefile.h"

namespace {
bool headless = false;
bool printMessages = false;
// messages and messageKinds are parallel lists that ShowMessage and AskYesNo extend together, so
// the n-th kind belongs to the n-th text.
QStringList messages;
QList<MessageKind> messageKinds;
QStringList openedFiles;
// First in, first out: the answer prepared first answers the first dialog.
std::deque<QString> dialogAnswers;
std::deque<bool> questionAnswers;
QStringList dialogProposals;

// An empty queue answers "", which the dialog functions pass on as Cancel, so a test that prepares
// too few answers sees cancelled dialogs.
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

void PrintProgramMessage(const QString& text) { std::fprintf(stderr, "tarnix: %s\n", text.toLocal8Bit().constData()); }

void ShowMessage(const QString& text, MessageKind kind) {
    // Recorded before the headless check, so TakeMessages also returns what the GUI showed.
    messages << text;
    messageKinds << kind;
    if (headless) {
        // Printed by the headless commands, whose every message starts with the program's name.
        if (printMessages) PrintProgramMessage(text);
        return;
    }
    // The box comes from NewMessageBox with no parent and is owned here; exec blocks until OK is
    // pressed.
    std::unique_ptr<QMessageBox> box(NewMessageBox(text, kind));
    box->exec();
}

// kinds may be null when only the texts are wanted; both lists are cleared either way.
QStringList TakeMessages(QList<MessageKind>* kinds) {
    QStringList m = messages;
    if (kinds) *kinds = messageKinds;
    messages.clear();
    messageKinds.clear();
    return m;
}

namespace {

// Quotes are the straight double and single quote and the opening curly double quote; ClosingQuote
// pairs the curly one with its closing form, and a straight quote closes itself.
bool IsQuote(QChar c) { return c == u'"' || c == u'\'' || c == QChar(0x201C); }
QChar ClosingQuote(QChar c) { return c == QChar(0x201C) ? QChar(0x201D) : c; }

// End of the word that starts at i (the first blank, quote or line end).
qsizetype WordEnd(const QString& line, qsizetype i) {
    while (i < line.size() && !line[i].isSpace() && line[i] != u'"') ++i;
    // Only a blank or a straight double quote stops the scan; single and curly quotes count as
    // part of the word.
    return i;
}

// Marks the characters of line that belong to a path.
std::vector<bool> PathMask(const QString& line) {
    std::vector<bool> inPath(size_t(line.size()), false);
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A path starts at "/" or at "~/" only after a blank, a quote, "(" or "[" (the line start
        // counts as a blank), so a "/" inside a word such as "and/or" starts none.
        const bool slash = line[i] == u'/' || (line[i] == u'~' && i + 1 < n && line[i + 1] == u'/');
        const QChar before = i > 0 ? line[i - 1] : QChar(u' ');
        if (!slash || !(before.isSpace() || IsQuote(before) || before == u'(' || before == u'[')) continue;
        if (i + 1 >= n || line[i + 1].isSpace()) continue;  // a lone "/"
        qsizetype end = -1;
        // After a quote the path runs up to the closing quote, which is left out of the mask; with
        // no closing quote the unquoted rule below applies.
        if (IsQuote(before)) end = line.indexOf(ClosingQuote(before), i + 1);
        if (end < 0) {
            // Unquoted: the word, and the words after it as long as they go on with folders.
            end = WordEnd(line, i);
            // Example "see /home/my files/a.txt now": the first word ends after "/home/my";
            // "files/a.txt" holds a "/" and is joined, "now" does not, so the path is "/home/my
            // files/a.txt". A following word that starts with "/" is not joined, since it begins a
            // path of its own.
            while (end + 1 < n && line[end] == u' ' && line[end + 1] != u'/') {
                const qsizetype next = WordEnd(line, end + 1);
                if (!line.mid(end + 1, next - end - 1).contains(u'/')) break;
                end = next;
            }
            while (end > i + 1 && QStringLiteral(".,:;!?)]").contains(line[end - 1])) --end;
        }
        // Trailing punctuation has been dropped above, but at least two characters stay marked.
        for (qsizetype k = i; k < end; ++k) inPath[size_t(k)] = true;
        // The loop's ++i then also skips the character at end, a closing quote or the blank after
        // the path.
        i = end;
    }
    return inPath;
}

}  // namespace

QStringList WrapMessageLines(const QString& text, const std::function<int(const QString&)>& measure, int width) {
    QStringList lines;
    for (const QString& line : text.split(u'\n')) {
        // Pieces after which the line may end: a word with the blanks after it outside a path, up to
        // and with each "/" inside one (not its leading "/").
        const std::vector<bool> inPath = PathMask(line);
        QStringList pieces;
        QString piece;
        for (qsizetype i = 0; i < line.size(); ++i) {
            piece += line[i];
            const bool last = i + 1 == line.size();
            // Inside a path a piece ends after a "/" whose previous and next characters are in the
            // path too, so the leading "/" and a final one bordering non-path text are no break
            // points. Outside, it ends after the last blank of a run. Example "open /a/b now"
            // gives the pieces "open ", "/a/", "b " and "now".
            const bool breakAfter = inPath[size_t(i)]
                                        ? line[i] == u'/' && i > 0 && inPath[size_t(i - 1)] &&
                                              (last || inPath[size_t(i + 1)])
                                        : line[i].isSpace() && (last || !line[i + 1].isSpace());
            if (breakAfter || last) {
                pieces << piece;
                piece.clear();
            }
        }
        // Blanks at a line's end are dropped; those at its start stay.
        const auto chopped = [](QString s) {
            while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
            return s;
        };
        QString current;
        for (const QString& p : pieces) {
            // A piece that would push the line past width starts a new line, but only when the
            // line already holds visible text, so an overlong first piece stays alone. Widths are
            // measured without trailing blanks.
            if (!chopped(current).isEmpty() && measure(chopped(current + p)) > width) {
                lines << chopped(current);
                current.clear();
            }
            current += p;
        }
        // Appended even when empty, so an empty text line gives an empty output line and "" gives
        // one empty line.
        lines << chopped(current);
    }
    return lines;
}

QMessageBox* NewMessageBox(const QString& text, MessageKind kind, QWidget* parent) {
    const QMessageBox::Icon icon = kind == MessageKind::Critical  ? QMessageBox::Critical
                                   : kind == MessageKind::Warning ? QMessageBox::Warning
                                                                  : QMessageBox::Information;
    // Built without text first, because the wrapping below is measured in the box's own font.
    auto* box = new QMessageBox(icon, QCoreApplication::applicationName(), QString(), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    // Lines that fit the width up to which the box does not wrap them again (half the screen, at
    // most 500 pixels, less the icon and the margins).
    int soft = 500;
    // Without a primary screen the limit stays at 500 pixels.
    if (QScreen* screen = QGuiApplication::primaryScreen()) soft = std::min(soft, screen->availableGeometry().width() / 2);
    const QFontMetrics fm(box->font());
    box->setText(WrapMessageLines(text, [&fm](const QString& s) { return fm.horizontalAdvance(s); }, soft - 120)
                     .join(u'\n'));
    return box;
}

QString AskOpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
    if (headless) {
        // Headless, the folder the dialog would open in is recorded for TakeDialogProposals.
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

QString AskOutputFileName(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter,
                          const QStringList& inputs, const std::function<QString(const QString&)>& complete) {
    // Repeats until an answer passes both checks or is empty. Headless, each round takes the next
    // prepared answer and records a warning, and an exhausted queue answers "", which ends the
    // loop.
    for (;;) {
        QString answer = AskSaveFileName(parent, caption, proposed, filter);
        // complete is applied only to a non-empty answer; if it returns "", that is taken as
        // Cancel.
        if (!answer.isEmpty() && complete) answer = complete(answer);
        if (answer.isEmpty()) return answer;
        QString problem = OutputProblem(answer, inputs);
        // The folder is checked only when OutputProblem finds nothing, so each round reports one
        // problem.
        if (problem.isEmpty()) problem = OutputFolderProblem(answer);
        if (problem.isEmpty()) return answer;
        ShowWarning(QStringLiteral("Cannot save to \"%1\": %2.\nChoose another name.").arg(DisplayFileName(answer), problem));
    }
}

bool AskYesNo(const QString& text) {
    if (headless) {
        // Recorded as ShowMessage would record a warning, but printed without the "tarnix: "
        // prefix.
        messages << text;
        messageKinds << MessageKind::Warning;
        if (printMessages) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        // With no prepared answer the question is answered No, the same as the default button.
        if (questionAnswers.empty()) return false;
        const bool yes = questionAnswers.front();
        questionAnswers.pop_front();
        return yes;
    }
    std::unique_ptr<QMessageBox> box(NewMessageBox(text, MessageKind::Warning));
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // No is the default, so pressing Enter does not confirm.
    box->setDefaultButton(QMessageBox::No);
    return box->exec() == QMessageBox::Yes;
}

void PrepareQuestionAnswer(bool yes) { questionAnswers.push_back(yes); }

void PrepareDialogAnswer(const QString& answer) { dialogAnswers.push_back(answer); }

QStringList TakeDialogProposals() {
    QStringList p = dialogProposals;
    dialogProposals.clear();
    return p;
}

// Handles the events pending now and returns; it does not wait for new ones.
void ProcessMessages() { QCoreApplication::processEvents(); }

bool OpenWithDesktop(const QString& path) {
    // Recorded in both modes; headless, nothing is opened and the request counts as done.
    openedFiles << path;
    if (headless) return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QStringList TakeOpenedFiles() {
    QStringList f = openedFiles;
    openedFiles.clear();
    return f;
}
