// The analysis window of one movie: its picture series, its controls and its hidden stores.
// Handlers keep the control and handler names of the layout; the arithmetic lives in plain
// functions (transfer curves, detection, evaluation, fits, result file).
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 4
#error "analysis/childwin.h is the analysis window, above this layer: return the outcome to the caller instead"
#endif

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringList>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <vector>

#include "analysis/curvepicture.h"
#include "core/channelpicture.h"
#include "core/runsettings.h"
#include "core/thresholds.h"
#include "core/types.h"
#include "detection/nuclei.h"
#include "evaluation/refine.h"
#include "formats/tifflayout.h"
#include "platform/widgets.h"
#include "report/resultfile.h"

class TMainForm;

class TMDIChild : public QWidget {
    Q_OBJECT
public:
    explicit TMDIChild(TMainForm* owner);
    ~TMDIChild() override;

    // Window fields.
    std::vector<ChannelPicture> GreBil;  // green picture of frame i + 1
    std::vector<ChannelPicture> BluBil;  // blue picture of frame i + 1
    std::vector<QFrame*> grFr;           // tick marks under the frame track bar, or empty
    int32_t ud1 = 1;                     // start frame (1-based)
    int32_t ud2 = 2;                     // stop frame (1-based)
    int32_t Tag = 0;                     // window number
    int32_t Handle() const { return handle_; }
    // Folder of this window's result file and workbook, ending in "/": the folder of its own movie
    // (a headless run may name another).
    QString ResultFolder;

    // Message about this window's latest result; the main window shows it while this window is
    // active. A new evaluation clears it.
    QString StatusText() const { return statusText_; }
    void SetStatusText(const QString& text);

    // True from creation until the movie's frames and controls are ready (or the movie is refused);
    // meanwhile the window cannot be closed and its handlers do nothing.
    bool Loading() const { return loading_; }
    void SetLoading(bool on) { loading_ = on; }
    // A window whose movie could not be loaded ignores its handlers until it is closed.
    bool Loaded() const { return !GreBil.empty() && !loading_; }

    // State swap with the shared values.
    void SaveTheShit();
    void LoadTheShit();
    void FormActivate();
    void FormDeactivate();
    // Runs the click handlers of numbers typed into the window's boxes and not yet committed; the
    // main window calls it while this window still holds the shared values.
    void CommitTypedNumbers();
    bool HasSwapHandlers() const { return swapHandlers_; }
    void RemoveSwapHandlers() { swapHandlers_ = false; }
    void RemoveNucleiHandlers();
    void ClearStores();  // the four result stores emptied and Label29 := "1"

    // Frame controls after loading.
    void SetupFrameControls(bool interactive, int32_t batchStopFrame);
    void ShowFrameOne();  // both displays show frame 1 as plain grey pictures

    // Display and transfer curves.
    CurveSettings GreenCurveSettings() const;
    CurveSettings BlueCurveSettings() const;
    void PutImages(int nr);
    void redrawGRpict(const tt& rc, int nr);
    void redrawBLpict(const tt& rc, int nr);

    // Playback.
    static int FrameInterval(int framesPerSecond);
    void TrackBar1Change();
    void UpDown1Click();
    void UpDown2Click();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void RadioButton4Click();
    void UpDown600Click();
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    void Button1Click();  // "Show movie": the movie saver over this window's frames and display curves
    // A window that is not active does not play: its timers stop when it loses the activation and
    // the timer of the chosen playback mode starts again when it is activated.
    void PausePlayback();
    void ResumePlayback();
    bool PlaybackPaused() const { return paused_; }
    // Places the "Start" and "Stop" captions over their markers and the "Frames" caption between or
    // beside them, without letting any two overlap.
    void PlaceMarkerLabels();

    // Nuclei detection.
    void IncludeNucInfo(const tt& rc, int nr, bool auchinim1);
    // The positions of ScrollBar5, 6, 9, 7 and 8; setting them runs their change handlers
    // (where those are connected), in this order.
    NucleiThresholds Thresholds() const;
    void SetThresholds(const NucleiThresholds& th);
    void CheckBox12Click();
    void ScrollBar5Change();
    void ScrollBar6Change();
    void ScrollBar9Change();
    void ScrollBar7Change();
    void ScrollBar8Change();
    void Image1MouseDown(int X, int Y);
    // The blue channel's contrast controls have no effect while detection owns the blue display:
    // they are disabled then.
    void UpdateBlueControls();

    // Evaluation.
    void Button2Click();
    void DoTheEva();
    bool LastRunFoundCells = false;  // whether the latest DoTheEva found any cell
    // What a run without cells says: in a message box in the window's own evaluation; the folder
    // run lists it with the movie at its end instead.
    static QString NoCellsMessage();
    // Refined fits of the cells of this window's latest evaluation, in CellData order.
    std::vector<RefinedFit> RefinedFits;
    // This window's latest evaluation exactly as it was published; its result file is written from
    // it, whatever other windows evaluated meanwhile (the stores give reals back through 15 digits,
    // and EvalNucArea is not swapped). Empty until the window's first evaluation.
    std::optional<EvaluationValues> OwnEvaluation;
    // How a TIFF movie's channels were taken (the text of its input file), "" for an AVI movie.
    QString InputReport;

    // "Compare Series": the series comparison, modal.
    void Button5Click();

    // Result file: names, the file and ReportSums. Sender is Button3 for the user's click, which
    // then also writes the one-movie workbook and opens it. False when any of it failed; the reason
    // goes to *error when given, else it is shown.
    bool Button3Click(QObject* Sender, QString* error = nullptr);
    // The folder run's batch step: detection on, evaluation, result file (Sender: the main window),
    // then the window closes. False with *error when the result file could not be written. A movie
    // without cells shows no message box here (LastRunFoundCells says so; the run lists it).
    bool FormHide(QObject* Sender, QString* error);
    // "Folder in Excel": once the user confirms the folder (TFolderRunForm), MovieFolder from the
    // confirmation, then the folder run of the main window (FolderRunRequested) with the settings of
    // this window (stop frame, nuclei selection, Delta threshold) and of the confirmation (damaged
    // movies, TIFF input).
    void Button4Click();
    // "Save overview": the overview picture of this window's evaluation beside its result file, the
    // same bytes as `tarnix evaluate --pictures --refine-fits` for the same movie and settings
    // (the window always has the refined fits). False when it could not be written; the reason
    // goes to *error when given, else it is shown.
    bool Button7Click(QString* error = nullptr);
    // Frees the picture series of a window that is closing; its handlers do nothing afterwards.
    void ReleasePictures();
    bool InEvaluationState() const;  // Button2 shows "Editing"

    // Result graphs and grid.
    void Drawimage5();  // the result stage on the shared values: graphs and grid
    void DoIm5Clean();
    void DoIm4WithLimits();
    void DrawNeuriteAxes();      // clears the neurite-area graph and draws its axes
    void DrawNucGreenCurve();    // NucGreen of the range into the neurite-area graph
    void DrawTotalGreenCurve();  // TotalGreen of the range over it
    void updategrid();
    void fillingrid(int j);
    // Tooltip (refined fit) and warning mark (Differs) of grid rows first..last, after the cell
    // number in their column 0; texts and order stay as they are.
    void MarkRefinedFits(int first, int last);
    void GetSigP(int an);  // fitted curve of cell an into SigValues, in the chosen shape
    // Hover, pick and highlight; opp is the picture the coordinates belong to (null: none).
    void Image4or5MouseMove(TImage* opp, int X, int Y);
    void Image5MouseMove(TImage* sender, int X, int Y);
    // The highlight of HotCell: crosses on both displays, its curves in red over the graphs, the
    // cell form of the neurite-area graph, its grid row selected.
    void DrawHighlight();
    // After the graphs were drawn anew (another shape, a new run): the cell highlighted before is
    // highlighted again with its grid row; when there is no such cell after a new run (newCells),
    // no grid row stays selected either.
    void KeepHighlight(bool newCells);
    void UpDown9Click();       // filters and summary threshold: redraw the sigmoid graph
    void RadioButton6Click();  // shape: redraw the sigmoid graph and rebuild the grid
    void StringGrid1MouseDown(int X, int Y);
    void StringGrid1SelectCell(int ACol, int ARow);
    void StringGrid1MouseLeave();
    void Button6Click();  // "Show all"

    // ---- Controls ----
    QLabel* Label29;  // hidden store: GraphMax
    QLabel* Label48;  // hidden store: CurFrame
    QStringList Nf_txt, sp_txt, CV_TXT, Si_txt, bna_txt, rna_txt, yna_txt, tg_txt, tng_txt;

    QFrame* ScrollBox2;
    QFrame* ScrollBox3;
    TImage* Image1;  // green display
    TImage* Image2;  // blue display

    // Green channel
    QGroupBox* GroupBox1;
    QScrollBar* ScrollBar1;  // black
    QScrollBar* ScrollBar2;  // full
    QLabel* Label26;
    QLabel* Label28;
    QCheckBox* CheckBox2;  // Pow.
    TUpDown* UpDown3;
    TUpDown* Edit3;
    QCheckBox* CheckBox5;  // Atan
    TUpDown* UpDown4;
    TUpDown* Edit4;
    TUpDown* UpDown5;
    TUpDown* Edit5;
    QCheckBox* CheckBox3;  // Exp.
    QCheckBox* CheckBox6;  // Inv.
    QCheckBox* checkbox4;  // Rev.
    QFrame* Panel11;
    TImage* Image9;
    // Blue channel
    QGroupBox* GroupBox4;
    QScrollBar* ScrollBar3;
    QScrollBar* ScrollBar4;
    QLabel* Label3;
    QLabel* Label8;
    QCheckBox* CheckBox9;
    TUpDown* UpDown6;
    TUpDown* Edit6;
    QCheckBox* CheckBox10;
    TUpDown* UpDown7;
    TUpDown* Edit7;
    TUpDown* UpDown8;
    TUpDown* Edit8;
    QCheckBox* CheckBox1;  // Exp:
    QCheckBox* CheckBox7;  // Inv.
    QCheckBox* CheckBox8;  // Rev.
    TImage* Image3;

    // Control
    QGroupBox* GroupBox2;
    QGroupBox* GroupBox8;  // Movie Control
    TTrackBar* TrackBar1;
    QLabel* Label4;
    QLabel* Label9;
    QLabel* Label10;
    TUpDown* UpDown1;
    TUpDown* Edit1;
    TUpDown* UpDown2;
    TUpDown* Edit2;
    QLabel* Label5;
    QPushButton* SpeedButton5;
    QLabel* Label6;
    QPushButton* SpeedButton6;
    QPushButton* Button1;  // Show movie
    QGroupBox* GroupBox3;  // Automate
    QRadioButton* RadioButton1;  // Off
    QRadioButton* RadioButton4;  // Once
    QRadioButton* RadioButton2;  // Circle
    QRadioButton* RadioButton3;  // ZigZag
    TUpDown* UpDown600;
    TUpDown* Edit600;
    QLabel* Label1;
    QTimer* Timer1;
    QTimer* Timer2;
    QTimer* Timer3;

    QGroupBox* GroupBox7;  // Nuclei Selection
    QScrollBar* ScrollBar5;
    QScrollBar* ScrollBar6;
    QScrollBar* ScrollBar9;
    QScrollBar* ScrollBar7;
    QScrollBar* ScrollBar8;
    QLabel* Label19;
    QLabel* Label22;
    QLabel* Label23;
    QLabel* Label20;
    QLabel* Label21;
    QCheckBox* CheckBox12;
    QLabel* Label43;
    QLabel* Label44;
    QLabel* Label45;
    QLabel* Label46;

    QGroupBox* GroupBox9;  // Evaluation
    QPushButton* Button2;
    QPushButton* Button5;
    QProgressBar* Gauge1;

    QGroupBox* GroupBox10;  // Overview
    QGroupBox* GroupBox16;  // Data for single cells
    QTableWidget* StringGrid1;

    QWidget* Panel6;
    QGroupBox* GroupBox12;  // Green channel under Nuclei Raw data
    TImage* Image5;
    QGroupBox* GroupBox11;  // Sigmoid
    TImage* Image4;
    QGroupBox* GroupBox14;  // Neurite area
    TImage* Image6;
    QGroupBox* GroupBox13;  // Filters
    TUpDown* UpDown9;
    TUpDown* Edit9;
    TUpDown* UpDown10;
    TUpDown* Edit10;
    TUpDown* UpDown11;
    TUpDown* Edit11;
    QGroupBox* GroupBox15;  // Shape
    QRadioButton* RadioButton5;
    QRadioButton* RadioButton6;
    QPushButton* Button6;  // Show all
    QWidget* Panel7;
    QPushButton* Button3;  // Excel
    QPushButton* Button4;  // Folder in Excel
    QPushButton* Button7;  // Save overview
    QLabel* Label47;
    TUpDown* UpDown12;
    TUpDown* Edit12;

signals:
    void FolderRunRequested(const RunSettings& settings);
    void StatusTextChanged();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // The controls, made in the order of the tab key: the two displays, the channel groups, the
    // Control group's parts, the result panel; the results stay hidden until an evaluation.
    void BuildLayout();
    void BuildDisplays(QWidget* c);       // the green and the blue display (c: the scrolled area)
    void BuildChannelGroups(QWidget* c);  // contrast and curve controls of both channels
    void BuildMovieControl();             // frames, range, playing
    void BuildNucleiSelection();          // the five detection bars and the nucleus counts
    void BuildEvaluationGroup();          // evaluation and compare buttons, progress
    void BuildOverviewGroup();            // the single-cell grid
    void BuildResultPanel(QWidget* c);    // graphs, filters, shape and export buttons
    void HideResultsUntilEvaluated();
    void ConnectHandlers();
    void ConnectResultHandlers();  // graphs, filters, shape and grid
    void BlackFullChange(QScrollBar* black, QScrollBar* full, QLabel* label, bool blackMoved);
    // The seven result groups, found by name "groupbox10".."groupbox16" (case-insensitive).
    std::vector<QWidget*> ResultGroups();

    int32_t handle_;
    bool loading_ = true;
    bool swapHandlers_ = true;
    bool paused_ = false;
    bool batchStep_ = false;  // the folder run's batch step: nothing waits for the user
    int highlighted_ = -1;    // the cell the graphs show highlighted, -1 for none
    QString statusText_;
    NucleiWorkspace detection_;  // the detection's code plane and work list, reused
};
