// The comparison window: reference average on the left, the coloured summed excess of a later
// range on the right, nucleus areas blanked on request, colour scale of the "Psychedelic" palette.
// The handlers read the controls and call the plain functions of compare/compare_code.h; the
// window's planes are the analysis window's own, shared read-only while this modal window lives.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 4
#error "compare/compform.h is the comparison window, above this layer"
#endif

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <memory>
#include <vector>

#include "compare/compare_code.h"
#include "core/types.h"
#include "platform/widgets.h"

class TMDIChild;

class TCompForm : public QDialog {
    Q_OBJECT
public:
    explicit TCompForm(QWidget* parent = nullptr);

    // Fields.
    PlaneSeries OnlyG;  // green planes of the analysis window (not copied, never changed)
    PlaneSeries OnlyB;  // blue planes
    const AON* na = nullptr;  // the nuclei whose areas "Nuclei" blanks (not copied)
    // The nuclei of the analysis window's frame on show, detected with its settings when the
    // window opens; na points to them.
    AON FrameNuclei;
    // Folder the save dialogs open in, ending in "/": that of the analysis window's movie.
    QString SaveFolder;
    QString moviePath;  // the movie compared, which no save may replace

    // Step 5 of opening: blank W x H pictures of 24-bit colour in Image1, Image2 and Image4.
    void SetBlankPictures(int W, int H);

    // Operations; all three do nothing while "Interactive" is off.
    void AverageRefIms();
    void AverageDifIms();
    void CheckColor();
    // The settings the controls show, and the chosen colour.
    CompareSettings Settings() const;
    CompColour Colour() const;
    // The grey difference picture D (plane of Image4, rows bottom first).
    const std::vector<uint8_t>& DifferencePlane() const { return D_; }
    // The name both save dialogs propose, in SaveFolder ("Diff_1-5_vs_20-30" + extension).
    QString ProposedPath(const QString& extension) const;

    // Events.
    void Edit5Change();  // reference side: recompute everything when the reference range is in order
    void Edit1Change();  // difference side: recompute the difference when its range is in order
    void CheckBox2Click();
    void RadioButton12Click();  // reference mode (also 13, 14)
    void RadioButton1Click();   // difference mode (also 2, 7)
    void RadioButton11Click();  // every colour button
    void CheckBox3Click();
    void Button1Click();  // "Save Picture"
    void Button4Click();  // "PovRay"
    void Button3Click();  // "Exit"
    void Button2Click();  // "Quit"

    // ---- Controls ----
    QScrollArea* ScrollBox1;
    QScrollArea* ScrollBox2;
    TImage* Image1;  // reference picture
    TImage* Image2;  // coloured difference picture
    TImage* Image4;  // hidden: the grey difference picture
    QFrame* Panel4;  // colour scale, visible with "Psychedelic"
    TImage* Image3;  // colour scale, 33 x 256

    QGroupBox* GroupBox1;  // Reference Frame(s)
    TUpDown* UpDown5;
    TUpDown* Edit5;
    TUpDown* UpDown6;
    TUpDown* Edit6;
    QCheckBox* CheckBox4;  // Expand
    QGroupBox* GroupBox2;  // Signal over Background (reference)
    QRadioButton* RadioButton14;  // Fixed absolute:
    TUpDown* UpDown11;
    TUpDown* Edit11;
    QRadioButton* RadioButton12;  // Fixed over Average:
    TUpDown* UpDown9;
    TUpDown* Edit9;
    QRadioButton* RadioButton13;  // Percent over Average:
    TUpDown* UpDown10;
    TUpDown* Edit10;

    QGroupBox* GroupBox3;  // Difference to reference
    TUpDown* UpDown1;
    TUpDown* Edit1;
    TUpDown* UpDown2;
    TUpDown* Edit2;
    QCheckBox* CheckBox1;  // Expand
    QCheckBox* CheckBox2;  // Nuclei
    TUpDown* UpDown7;
    TUpDown* Edit7;
    QGroupBox* GroupBox4;  // Signal over Background (difference)
    QRadioButton* RadioButton7;  // Fixed absolute:
    TUpDown* UpDown8;
    TUpDown* Edit8;
    QRadioButton* RadioButton1;  // Fixed over Average:
    TUpDown* UpDown3;
    TUpDown* Edit3;
    QRadioButton* RadioButton2;  // Percent over Average:
    TUpDown* UpDown4;
    TUpDown* Edit4;

    QGroupBox* GroupBox5;  // Color
    QRadioButton* RadioButton11;  // Psychedelic
    QRadioButton* RadioButton3;   // White
    QRadioButton* RadioButton4;   // Red
    QRadioButton* RadioButton6;   // Green
    QRadioButton* RadioButton5;   // Blue
    QRadioButton* RadioButton10;  // Yellow
    QRadioButton* RadioButton9;   // Magenta
    QRadioButton* RadioButton8;   // Cyan

    QGroupBox* GroupBox6;  // Interactive
    QCheckBox* CheckBox3;  // On / Off

    QPushButton* Button1;  // Save Picture
    QPushButton* Button4;  // PovRay
    QPushButton* Button2;  // Quit
    QPushButton* Button3;  // Exit

private:
    void BuildLayout();
    void ConnectHandlers();
    CompareInput Input() const;
    void ShowPlane(const std::vector<uint8_t>& plane, TImage* image) const;
    // Asks for a file name (again when it is refused: the movie itself, a device); adds the extension
    // when the name has none. Empty for Cancel.
    QString AskName(const QString& caption, const QString& extension, const QString& filter);

    int W_ = 0, H_ = 0;
    std::vector<uint8_t> reference_;  // the reference picture shown in Image1
    std::vector<uint8_t> D_;          // the grey difference picture shown in Image4
};

// Opening the comparison for an analysis window, steps 1 to 6 (the caller shows it modally):
// palette and colour scale, caption, spin box maxima, the nuclei of the window's frame on show
// (detected as `tarnix compare --nuclei-frame` does, not whatever window detected last), the save
// folder, blank pictures, the planes.
std::unique_ptr<TCompForm> OpenCompForm(TMDIChild& child);
