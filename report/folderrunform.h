// The confirmation before a folder run ("Folder in Excel"): which folder, how many movies, the
// frames and settings they are evaluated with, that the open analysis windows will be closed;
// another folder can be chosen, damaged movies can be taken along, or the run cancelled. A folder
// with TIFF movies also asks how their channels are taken, once for all of them.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 4
#error "report/folderrunform.h is a window, above this layer"
#endif

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <functional>

#include "core/runsettings.h"
#include "formats/tifflayout.h"

class QGroupBox;
class TiffInputPanel;

class TFolderRunForm : public QDialog {
    Q_OBJECT
public:
    // folder: the folder proposed for the run; otherFolder: where "Other folder..." starts.
    // settings: the run's, shown (the stop frame S = settings.ud2, the nuclei settings, the
    // summary's Delta threshold SummaryDelta); openWindows: analysis windows now open.
    TFolderRunForm(QWidget* parent, const QString& folder, const QString& otherFolder, const RunSettings& settings,
                   int openWindows);

    // The folder of the run, absolute and ending in "/"; its movies are counted anew.
    QString Folder() const { return folder_; }
    void SetFolder(const QString& folder);
    int Movies() const { return movies_; }
    bool EvaluateDamaged() const { return CheckBox1->isChecked(); }
    int TiffMovies() const { return tiffMovies_; }
    // How the run takes every TIFF movie (the panel's choice; nothing when the folder has none).
    MovieInputOptions TiffInput() const;
    // The run's settings: those shown, with the choices made here (damaged movies, TIFF input).
    RunSettings Settings() const;

    // "Other folder...": a folder dialog; the folder chosen becomes the run's.
    void ChooseFolder();

    // Shows the window modally; true when the user starts the run. Headless (tests, no display):
    // AnswerHook gets the window and answers by its buttons; without a hook the run is cancelled.
    bool Confirm();
    static inline std::function<void(TFolderRunForm&)> AnswerHook;
    // Start: refused with a message while a range of the TIFF panel is not LO:HI.
    void accept() override;

    QLabel* FolderLabel;
    QPushButton* OtherFolder;
    QLabel* MoviesLabel;
    QLabel* FramesLabel;
    QLabel* SettingsLabel;
    QLabel* FilesLabel;
    QLabel* WindowsLabel;
    QCheckBox* CheckBox1;  // Evaluate damaged movies
    QGroupBox* TiffBox;    // shown when the folder holds TIFF movies
    TiffInputPanel* TiffPanel;
    QPushButton* StartButton;
    QPushButton* CancelButton;

private:
    QString folder_;
    QString otherFolder_;
    RunSettings settings_;
    int movies_ = 0, tiffMovies_ = 0;
};
