// Headless commands: the loading, evaluation, publishing and result-file steps of the window, on a
// core application without any widget.
#include <QDir>
#include <QFileInfo>
#include <climits>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>

#include "app/commandline.h"
#include "app/movieloader.h"
#include "core/sharedstate.h"
#include "evaluation/evaluate.h"
#include "platform/hooks.h"
#include "report/resultfile.h"
#include "report/spreadsheet.h"

namespace {
void Fail(const QString& text) { std::fprintf(stderr, "tarnix: %s\n", text.toLocal8Bit().constData()); }

bool InRange(const std::optional<int>& v, int lo, int hi, const char* name, QString* error) {
    if (v && (*v < lo || *v > hi)) {
        *error = QStringLiteral("%1 must lie in %2..%3, not %4").arg(name).arg(lo).arg(hi).arg(*v);
        return false;
    }
    return true;
}

int Evaluate(const CommandLine& cmd) {
    QString error;
    if (!InRange(cmd.lowCutOff, 0, 255, "--low-cutoff", &error) ||
        !InRange(cmd.nucleusLevel, 0, 255, "--nucleus-level", &error) ||
        !InRange(cmd.highCutOff, 0, 255, "--high-cutoff", &error) ||
        !InRange(cmd.minSize, 0, 255, "--min-size", &error) || !InRange(cmd.maxSize, 0, 1024, "--max-size", &error) ||
        !InRange(cmd.delta, -255, 255, "--delta", &error) || !InRange(cmd.start, 1, INT_MAX, "--start", &error) ||
        !InRange(cmd.stop, 2, INT_MAX, "--stop", &error)) {
        Fail(error);
        return kExitUsage;
    }
    const QFileInfo movie(cmd.movies.first());
    QString outDir = movie.absolutePath();
    if (!cmd.outDir.isEmpty()) {
        const QFileInfo dir(cmd.outDir);
        if (!dir.isDir()) {
            Fail(QStringLiteral("the output folder %1 does not exist").arg(cmd.outDir));
            return kExitFailure;
        }
        outDir = dir.absoluteFilePath();
    }
    MovieFolder = QDir(outDir).absolutePath() + "/";
    const NucleiThresholds th = cmd.Thresholds();
    SetBatchThresholds(th);
    BatchStopFrame = cmd.stop.value_or(INT_MAX);
    SummaryDelta = cmd.delta.value_or(0);

    // The loading pass of the window, without the window; each blue picture is detected as it
    // is decoded and not kept.
    const QString path = movie.absoluteFilePath();
    const int start = cmd.start.value_or(1);
    const int lastWanted = cmd.stop.value_or(INT_MAX);
    std::optional<FrameDetectionPass> pass;
    LoadedMovie frames;
    const bool loaded = LoadMovieFrames(
        path, frames,
        [&](int k, const ChannelPicture&, const ChannelPicture& blue) {
            if (k < start || k > lastWanted) return;
            if (!pass) pass.emplace(blue.Width(), blue.Height(), th, start);
            pass->AddFrame(k, blue);
        },
        &error, false);
    if (!loaded) {
        ShowMessage(error);
        return kExitFailure;
    }
    if (!frames.warning.isEmpty()) ShowMessage(frames.warning);
    const int n = static_cast<int>(frames.green.size());
    SetMovieLayout(n, frames.width);

    const int stop = cmd.stop.value_or(n);
    if (start > n - 1 || stop > n || start >= stop || !pass || pass->LastFrame() != stop) {
        Fail(QStringLiteral("the frame range %1..%2 does not fit the movie's %3 frames (start 1..%4, stop 2..%3, "
                            "start before stop)")
                 .arg(start)
                 .arg(stop)
                 .arg(n)
                 .arg(n - 1));
        return kExitUsage;
    }

    EvaluationResult result;
    pass->Finish(result, n);
    pass.reset();
    EvaluateCells(frames.green, result);
    const bool cells = result.FoundCells();
    PublishEvaluation(std::move(result));
    if (!cells) ShowMessage("There are no cells that are measurable in enough frames! (black frames?)");

    // As the "Excel" button does: the result file and the workbook, nothing opened.
    const ResultFileInput in = SharedResultFileInput(path, start, stop, n, frames.width, frames.height, th, SummaryDelta);
    if (!ExportResultFile(in, &error) || !WriteOneMovieWorkbook(ResultFileName, SheetName, ResultTable, ResultRow, &error)) {
        ShowMessage(error);
        return kExitFailure;
    }
    std::printf("%s\n%s\n", ResultFileName.toLocal8Bit().constData(),
                WorkbookFileName(ResultFileName).toLocal8Bit().constData());
    return cells ? kExitOk : kExitNoCells;
}
}  // namespace

int RunHeadless(const CommandLine& cmd) {
    SetHeadlessHooks(true, true);
    ResetSharedState();
    try {
        switch (cmd.command) {
            case CommandLine::Evaluate:
                return Evaluate(cmd);
            case CommandLine::Gui:
                break;
        }
    } catch (const std::bad_alloc&) {
        Fail("out of memory");
        return kExitFailure;
    } catch (const std::exception& e) {
        Fail(QString::fromLocal8Bit(e.what()));
        return kExitFailure;
    }
    return kExitUsage;
}
