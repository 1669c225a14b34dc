// Overview pictures for people who would rather look than read: one PNG per evaluated movie (the
// start frame with its cells and numbers, the window's three result graphs, the EC50 histogram
// and the refined EC50s; a folder run's summary picture is report/foldersummary.h). Plain drawing
// on QImages from explicit values: the headless commands and the analysis window call the same
// functions and get the same bytes.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 2
#error "report/overview.h is a picture drawing header, above this layer: return the outcome to the caller instead"
#endif

#include <cstdint>
#include <future>
#include <vector>

#include <QImage>
#include <QRect>
#include <QString>

#include "core/channelpicture.h"
#include "core/thresholds.h"
#include "core/types.h"
#include "evaluation/evaluate.h"
#include "evaluation/graphs.h"
#include "evaluation/refine.h"

// One evaluation as its overview shows it.
struct OverviewInput {
    QString movie;                // the movie's path; the title names its file
    int32_t ud1 = 1, ud2 = 1;     // the frame range evaluated, 1-based
    int32_t N = 0;                // frames of the movie
    NucleiThresholds thresholds;
    ChannelPicture startBlue;     // blue picture of frame ud1
    AON cells;                    // the consensus cells; a cell's number is its index
    nfa CellData;                 // their traces and fits, in the same order
    AOI NucGreen, TotalGreen;     // per frame, as the evaluation left them
    int32_t GraphMax = 0;         // scale of the cell graphs
    GraphFilters filters;         // of the sigmoid graph (the window's Start, Stop, Delta and shape)
    bool refined = false;         // refinedFits holds every cell's refined fit (CellData order)
    std::vector<RefinedFit> refinedFits;
};

// The sigmoid graph's filters right after an evaluation of ud1..ud2: the whole range, Delta 0, the
// single shape.
GraphFilters DefaultOverviewFilters(int32_t ud1, int32_t ud2);

// The overview of a run r of the movie with thresholds th, as the window shows it right after the
// evaluation (DefaultOverviewFilters); startBlue is the blue picture of frame r.ud1. Without
// refined fits.
OverviewInput OverviewOfEvaluation(const EvaluationResult& r, const QString& movie, const NucleiThresholds& th,
                                   ChannelPicture startBlue);

// Where the parts of an overview lie. The three graphs are images of kGraphWidth x kGraphHeight,
// pixel for pixel those of the analysis window.
struct OverviewLayout {
    QSize size;
    QRect title;
    QRect picture;                 // the start frame, reduced by shrink
    int shrink = 1;
    QRect raw, sigmoid, neurite;   // "Green channel under Nuclei Raw data", "Sigmoid", "Neurite area"
    QRect histogram;               // rising EC50 of the single sigmoid
    QRect refined;                 // refined EC50s; empty without refined fits
};
OverviewLayout LayOutOverview(const OverviewInput& in);

// The title line: movie, frame range, thresholds and cell count.
QString OverviewTitle(const OverviewInput& in);

// The overview picture; *layout (when given) says where its parts are.
QImage DrawOverview(const OverviewInput& in, OverviewLayout* layout = nullptr);

// Tarnix_<base>_overview.png in the folder of the result file Tarnix_<base>.csv.
QString OverviewFileName(const QString& resultFile);

// The overview drawn and written to path whole or not at all; false with *error naming the file
// and the reason.
bool WriteOverview(const QString& path, const OverviewInput& in, QString* error);

// Loads what drawing an overview needs first (the font database and its fonts), so that a
// command can have it done on another core while it loads its movie.
void PrepareOverviewDrawing();

// The same on a thread of its own, so a command writes its other files meanwhile: the picture is
// drawn, encoded and written to a temporary file beside path, and takes its place once released,
// that is once the command's other files are written; never when they are not. Made while an
// OutputGroup is open, the picture joins that group (which must outlive the job).
class OverviewJob {
public:
    OverviewJob(OverviewInput in, QString path);
    ~OverviewJob();  // a picture not released is dropped; waits for the thread
    OverviewJob(const OverviewJob&) = delete;
    OverviewJob& operator=(const OverviewJob&) = delete;
    // The other files are written: the picture takes its place as soon as it is ready.
    void Release();
    // Releases the picture and waits for it; false with *error naming the file and the reason, as
    // WriteOverview gives it.
    bool Write(QString* error);

private:
    std::promise<bool> release_;
    bool released_ = false;
    std::future<QString> failure_;  // "" when written (or dropped)
};
