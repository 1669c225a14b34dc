// The dialog that asks how a TIFF movie is taken when its file leaves a choice: more than two
// channels, or a layout that had to be guessed. It shows the layout found and lets the user choose
// the blue and the green channel and the ranges of 16-bit and float channels.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "platform/tiffinputdialog.h is a platform header (dialogs, message hooks, widgets, files), above this layer: return the outcome to the caller instead"
#endif

#include <QDialog>
#include <optional>

#include "formats/tiffmovie.h"

class QLabel;
class QLineEdit;
class QSpinBox;

// Whether opening the movie asks first: more than two channels, or a guessed layout.
bool TiffInputNeedsAsking(const TiffMovieInfo& info);

// The choice of how TIFF movies are taken: the blue and the green channel, and the ranges of
// 16-bit and float channels ("LO:HI", empty for each movie's smallest to largest value).
class TiffInputPanel : public QWidget {
public:
    // channels: the movie's channel count, the largest a box offers; 0 for movies not known yet
    // (a folder's): the boxes then start at "default", the channel each movie's defaults take.
    // mapped: whether the ranges apply (16-bit or float samples).
    TiffInputPanel(int channels, bool mapped, QWidget* parent = nullptr);
    QSpinBox *BlueChannel, *GreenChannel;
    QLineEdit *BlueRange, *GreenRange;
    // The choice made; false with *why when a range is not LO:HI with LO below HI.
    bool Choice(MovieInputOptions* options, QString* why) const;
};

class TiffInputDialog : public QDialog {
public:
    // Prefilled with the defaults (channels that the defaults leave open: 1).
    TiffInputDialog(const TiffMovieInfo& info, QWidget* parent = nullptr);
    QLabel* Layout;
    TiffInputPanel* Panel;
    QSpinBox *BlueChannel, *GreenChannel;  // the panel's
    QLineEdit *BlueRange, *GreenRange;     // the panel's: enabled for 16-bit and float only
    bool Choice(MovieInputOptions* options, QString* why) const { return Panel->Choice(options, why); }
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
