// The movie saver window: the colour composite of a movie's two channels in one of twelve colour
// schemes, playback over a frame range, and saving the frame on show as a JPEG picture or the
// range as an AVI clip. The frame on show is computed from the channel planes and the two display
// tables when it is shown; no frame is stored.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 4
#error "movie/movieform.h is the movie saver window, above this layer"
#endif

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <functional>

#include "movie/composite.h"
#include "platform/widgets.h"

class TMovieForm : public QDialog {
    Q_OBJECT
public:
    // Opening steps: blank picture, frame 1 on show, Start 1..N-1 at 1, Stop 2..N at N, actim 0.
    TMovieForm(QWidget* parent, const QString& caption, MovieComposite composite);

    // Shows the window modally; returns when it is closed. Headless (tests, no display): runs
    // ModalHook with the window instead when it is set, else returns at once.
    void ShowModal();
    static inline std::function<void(TMovieForm&)> ModalHook;

    int32_t actim = 0;        // frame on show (0-based)
    bool nachrechts = true;   // ZigZag direction: forwards
    const MovieComposite& Composite() const { return composite_; }
    const ColorScheme& Scheme() const { return scheme_; }

    // Shows frame j in the current scheme.
    void ShowFrame(int j);
    // The current scheme := output blue, green, red from source bytes BC, GC, RC; shows actim.
    void ReColor(int BC, int GC, int RC);

    void RadioButton13Click();  // Off
    void RadioButton14Click();  // Circle
    void RadioButton15Click();  // ZigZag
    void RadioButton16Click();  // Once
    // Stops the other play timers and starts timer (none: all stopped) at the chosen rate.
    void PlayWith(QTimer* timer);
    void UpDown600Click();
    void UpDown1Click();
    void UpDown2Click();
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    // Folder the save dialogs open in, ending in "/": that of the analysis window's movie.
    QString SaveFolder;
    // The name "Save picture" proposes for the frame on show: SaveFolder + "FrameNo<n>.jpg".
    QString PictureProposal() const;
    void Button3Click();  // Save picture
    void Button1Click();  // Save movie
    void Button2Click();  // Close

    // ---- Controls ----
    QScrollArea* ScrollBox1;
    TImage* Image1;
    QGroupBox* GroupBox1;           // Color scheme
    QRadioButton* RadioButtons[12];  // RadioButton1 .. RadioButton12
    QRadioButton* RadioButton(int n) const { return RadioButtons[n - 1]; }
    QGroupBox* GroupBox2;  // Automate
    QRadioButton* RadioButton13;  // Off
    QRadioButton* RadioButton16;  // Once
    QRadioButton* RadioButton14;  // Circle
    QRadioButton* RadioButton15;  // ZigZag
    TUpDown* UpDown600;
    TUpDown* Edit600;
    QGroupBox* GroupBox3;  // Frames
    TUpDown* UpDown1;
    TUpDown* Edit1;
    TUpDown* UpDown2;
    TUpDown* Edit2;
    QLabel* Label4;
    QLabel* Label7;
    QPushButton* Button3;
    QPushButton* Button1;
    QPushButton* Button2;
    QProgressBar* ProgressBar1;  // shown while a clip is written
    QTimer* Timer1;
    QTimer* Timer2;
    QTimer* Timer3;

private:
    void BuildLayout();
    void ConnectHandlers();
    void ShowActim();  // shows actim and puts its number into Label7

    MovieComposite composite_;
    ColorScheme scheme_;
    QString moviePath_;  // the movie shown, which no save may replace
};
