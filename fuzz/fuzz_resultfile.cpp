// Result files: any bytes are read into rows and fields; the folder run's ratio means and Summary
// sums are taken from them; and the folder run's step for a movie from its result file (read
// back, checked, its sheet and Summary rows built) accepts the file or refuses it with a reason
// naming it, without a crash, a hang or undefined behaviour.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzzinput.h"
#include "platform/hooks.h"
#include "report/folderrun.h"
#include "report/resultfile.h"
#include "report/resultread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        SetHeadlessHooks(true, false);
        return true;
    }();
    (void)quiet;
    if (size < 2) return 0;
    // The first two bytes choose the threshold, the number of frames asked for and (the top bit
    // of the second) whether the file is checked against the movie its "File:" line names.
    const int32_t summaryDelta = static_cast<int8_t>(data[0]);
    const int32_t frames = data[1] % 40;
    const bool ownMovie = (data[1] & 0x80) == 0;
    FuzzFile file(data + 2, size - 2);
    if (!file.ok()) return 0;

    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    QString error;
    if (!ReadResultFile(file.path(), table, row, &error)) {
        if (error.isEmpty()) std::abort();  // a failure always says why
        return 0;
    }
    std::vector<QString> ratio1, ratio2;
    (void)AverageRatios(table, summaryDelta, frames, ratio1, ratio2);
    if (ratio1.size() != size_t(frames) || ratio2.size() != size_t(frames)) std::abort();
    (void)ReportSumsFromTable(table, summaryDelta);

    // The --from-results step: the movie is the one the file names, or another one.
    const int32_t S = std::max(frames, 2);
    QString movie = QStringLiteral("/fuzz/other.avi");
    if (ownMovie && table.size() >= 9 && table[8].size() >= 2) movie = QStringLiteral("/fuzz/") + table[8][1];
    XlsWorkbook wb;
    SetUpSummary(wb, QStringLiteral("/fuzz/"), 1, S, summaryDelta);
    const ExportedResult written{file.path(), QStringLiteral("m"), {}};
    SummaryRows rows;
    QString reason;
    if (MovieFromResultFile(wb, movie, written, S, summaryDelta, true, rows, &reason)) {
        const size_t columns = size_t(S - 1);
        if (!reason.isEmpty() || wb.SheetCount() != 2 || rows.average.size() != columns ||
            rows.aboveDelta.size() != columns || rows.deltaF0.size() != columns || rows.f1F0.size() != columns)
            std::abort();
        PutSummaryRows(wb, 0, 1, rows);
    } else if (reason.isEmpty() || !reason.contains(file.path()) || wb.SheetCount() != 1) {
        std::abort();  // a refusal names the file and adds nothing
    }
    TakeMessages();
    return 0;
}
