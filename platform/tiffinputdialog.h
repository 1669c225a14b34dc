// The dialog that asks how a TIFF movie is taken when its file leaves a choice: more than two
// channels, or a layout that had to be guessed. It shows the layout found and lets the user choose
// the blue and the green channel and the ranges of 16-bit and float channels.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "platform/tiffinputdialog.h is a platform header (dialogs, message hooks, widgets, files), above this layer: return the outcome to the caller instead"
#endif

#include <QDialog>
#include <optional>

#include "platform/tiffmovie.h"

class QLabel;
class QLineEdit;
class QSpinBox;

// Whether opening the movie asks first: more than two channels, or a guessed layout.
bool TiffInputNeedsAsking(const TiffMovieInfo& info);

class TiffInputDialog : public QDialog {
public:
    // Prefilled with the defaults (channels that the defaults leave open: 1).
    TiffInputDialog(const TiffMovieInfo& info, QWidget* parent = nullptr);
    QLabel* Layout;
    QSpinBox *BlueChannel, *GreenChannel;
    QLineEdit *BlueRange, *GreenRange;  // "LO:HI", empty for the default (16-bit and float only)
    // The choice made; false with *why when a range is not LO:HI with LO below HI.
    bool Choice(MovieInputOptions* options, QString* why) const;
    void accept() override;
};

// Asks; false for Cancel. Headless hooks: no dialog, the prepared answer (PrepareTiffInputAnswer)
// or else the defaults.
bool AskTiffInput(QWidget* parent, const TiffMovieInfo& info, MovieInputOptions* options);
// The next AskTiffInput's answer in headless mode: options, or nullopt for Cancel.
void PrepareTiffInputAnswer(std::optional<MovieInputOptions> answer);

// Before the window opens fileName: for a TIFF movie that TiffInputNeedsAsking, asks; false for
// Cancel. Other files, and TIFF files that cannot be read (the loading says why): true, options
// untouched.
bool ChooseMovieInput(QWidget* parent, const QString& fileName, MovieInputOptions* options);
