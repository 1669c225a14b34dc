// The summary picture of a folder run: a row per movie (its name, cell count and a small trace of
// its mean, or the reason it failed) and all movies' mean traces in one graph, drawn from the
// movies' result files. Plain drawing on a QImage, written as a PNG beside the movies.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 2
#error "report/foldersummary.h is a picture drawing header, above this layer: return the outcome to the caller instead"
#endif

#include <cstdint>
#include <utility>
#include <vector>

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include "core/types.h"

// One movie of a folder run as the summary picture shows it.
struct SummaryMovie {
    QString name;     // the movie's file name
    QString reason;   // why it failed; "" for a movie evaluated
    int64_t cells = 0;
    AOI means;        // per frame: the mean of its cells' traces (the result file's Average row)
};

// Where the rows of a summary picture lie: per movie its name and cell count, and beside them its
// trace or, for a failed movie, the text detailTexts[i] ("failed: REASON", wrapped in the room;
// the row is as high as it needs).
struct SummaryLayout {
    QSize size;
    QRect title;
    std::vector<QRect> names, details;
    std::vector<QString> detailTexts;  // "" for a movie with a trace
    QRect graph;                       // all movies' means in one graph
};

// The summary picture of a folder run over the movies of folder.
QImage DrawFolderSummary(const QString& folder, const std::vector<SummaryMovie>& movies,
                         SummaryLayout* layout = nullptr);

// A movie of the run from its result file: the cell count of its "Numer of cells:" line and the
// per-frame means of its Average row. False with *reason when the file cannot be read.
bool SummaryMovieFromResultFile(const QString& resultFile, SummaryMovie& movie, QString* reason);

// "Tarnix Summary.png" in movieFolder (ending with "/").
QString FolderSummaryPictureName(const QString& movieFolder);

// The summary picture of the movies names of movieFolder written whole or not at all: each movie
// from its result file, or failed with the reason failures gives for it (movie name, reason).
// False with *error naming the file and the reason.
bool WriteFolderSummary(const QString& movieFolder, const QStringList& names,
                        const std::vector<std::pair<QString, QString>>& failures, QString* error);
