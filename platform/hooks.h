// Message boxes, file dialogs and event processing go through these hooks: in the program they
// are Qt's dialogs, in tests and headless runs a message is recorded (and printed on standard
// error) and a dialog takes a prepared answer.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "platform/hooks.h is a platform header (dialogs, message hooks, widgets, files), above this layer: return the outcome to the caller instead"
#endif

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Headless: no dialog is shown; messages go to standard error (unless quiet) and are recorded.
void SetHeadlessHooks(bool headless, bool printMessages = false);
bool HeadlessHooks();

// A plain message box with an OK button.
void ShowMessage(const QString& text);
// Messages shown since the last call (headless mode records them; the GUI too).
QStringList TakeMessages();

// File-open dialog. Returns the chosen path, or an empty string for Cancel.
QString AskOpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter);
// A save dialog for an output made from inputs (the window's movie): an answer that OutputProblem
// refuses (that movie under any name, a device, a named pipe, a folder) is explained in a message
// and the dialog is asked again; "" for Cancel. complete(answer) adds what the user may leave out
// (a default extension) before the check.
QString AskOutputFileName(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter,
                          const QStringList& inputs, const std::function<QString(const QString&)>& complete = {});
// Answers the next dialog in headless mode ("" = Cancel).
void PrepareDialogAnswer(const QString& answer);

// Lets the user interface process pending events.
void ProcessMessages();

// Opens a file with the desktop's default program for its type. Headless: nothing is opened, the
// request is recorded and counts as done. False when no program took it.
bool OpenWithDesktop(const QString& path);
// Files asked to be opened since the last call.
QStringList TakeOpenedFiles();
