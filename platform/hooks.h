// Message boxes, file dialogs and event processing go through these hooks: in the program they
// are Qt's dialogs, in tests and headless runs a message is recorded (and printed on standard
// error) and a dialog takes a prepared answer.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "platform/hooks.h is a platform header (dialogs, message hooks, widgets, files), above this layer: return the outcome to the caller instead"
#endif

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QMessageBox;
class QWidget;

// Headless: no dialog is shown; messages go to standard error after "tarnix: " (unless quiet) and are recorded.
void SetHeadlessHooks(bool headless, bool printMessages = false);
bool HeadlessHooks();

// What a message reports, which decides its icon: a notice, a problem the user can mend or a
// result that is not what was asked for (warning), an operation that failed (critical).
enum class MessageKind { Information, Warning, Critical };

// A message box with an OK button.
void ShowMessage(const QString& text, MessageKind kind = MessageKind::Information);
// "tarnix: text" on standard error, as the headless commands print their messages.
void PrintProgramMessage(const QString& text);
inline void ShowWarning(const QString& text) { ShowMessage(text, MessageKind::Warning); }
inline void ShowError(const QString& text) { ShowMessage(text, MessageKind::Critical); }
// Messages shown since the last call (headless mode records them; the GUI too), and their kinds.
QStringList TakeMessages(QList<MessageKind>* kinds = nullptr);

// The message box ShowMessage shows (not shown yet, owned by the caller): the program's name as
// caption, the icon of the kind, the text as plain text in lines from WrapMessageLines.
QMessageBox* NewMessageBox(const QString& text, MessageKind kind, QWidget* parent = nullptr);
// A message's lines of at most `width` (measured by `measure`), broken at blanks, except inside a
// path: a path (from a "/" or "~/" that begins a word, within quotes up to the closing quote, else
// up to the last word that holds a "/") breaks after a "/" only, never inside a folder or file
// name. The text's own line ends stay; a piece longer than a line stands alone on its line.
QStringList WrapMessageLines(const QString& text, const std::function<int(const QString&)>& measure, int width);

// File-open dialog. Returns the chosen path, or an empty string for Cancel.
QString AskOpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter);
// Folder dialog, opening in folder. Returns the chosen folder, or an empty string for Cancel.
QString AskFolderName(QWidget* parent, const QString& caption, const QString& folder);
// A save dialog for an output made from inputs (the window's movie): an answer that OutputProblem
// refuses (that movie under any name, a device, a named pipe, a folder) or whose folder takes no
// new file (OutputFolderProblem: read-only, say) is explained in a message and the dialog is asked
// again; "" for Cancel. complete(answer) adds what the user may leave out
// (a default extension) before the check.
QString AskOutputFileName(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter,
                          const QStringList& inputs, const std::function<QString(const QString&)>& complete = {});
// A question with the buttons Yes and No (No the default); true for Yes. Headless: recorded as a
// warning message and answered with the next prepared answer (No when none is prepared).
bool AskYesNo(const QString& text);
// Answers the next question in headless mode.
void PrepareQuestionAnswer(bool yes);
// Answers the next dialog in headless mode ("" = Cancel).
void PrepareDialogAnswer(const QString& answer);
// Headless: what the file and folder dialogs were opened with since the last call (the folder or
// the proposed path), in order.
QStringList TakeDialogProposals();

// Lets the user interface process pending events.
void ProcessMessages();

// Opens a file with the desktop's default program for its type. Headless: nothing is opened, the
// request is recorded and counts as done. False when no program took it.
bool OpenWithDesktop(const QString& path);
// Files asked to be opened since the last call.
QStringList TakeOpenedFiles();
