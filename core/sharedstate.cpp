/*
 * Defines the program-wide state that sharedstate.h declares and gives it its starting values.
 * ResetSharedState sets every variable defined here, and SetMovieLayout records a loaded movie's
 * shape. The folder-run thresholds are kept as five separate integers, converted to and from
 * NucleiThresholds.
 */
#include "core/sharedstate.h"

#include "core/channelpicture.h"

int32_t CurFrame;
int32_t GraphMax;
nfa CellData;
AON CellNuclei;
ca CellColours;
std::vector<int32_t> SigValues;
std::vector<int32_t> BlueCounts;
std::vector<int32_t> RedCounts;
std::vector<int32_t> YellowCounts;
AOI TotalGreen;
AOI NucGreen;

AON NucList;
int32_t BlueCount, RedCount, YellowCount;
int64_t NucArea;
int64_t EvalNucArea;
int32_t HotCell;
bool ZigZagForward;
int32_t PixOffset, FrameWidth, RowBytes, LastFrame;
int32_t ChildCount;
int32_t NewChildHandle;
QString MovieFolder;
int32_t BatchSB5, BatchSB6, BatchSB9, BatchSB7, BatchSB8, BatchStopFrame, SummaryDelta;
bool BatchAcceptDamaged;
QString ResultFileName, SheetName;
std::vector<std::vector<QString>> ResultTable;
std::vector<QString> ResultRow;
AOI ReportSums;

void ResetSharedState() {
    CurFrame = 0;
    GraphMax = 1;
    CellData.clear();
    CellNuclei.clear();
    CellColours.clear();
    SigValues.clear();
    BlueCounts.clear();
    RedCounts.clear();
    YellowCounts.clear();
    TotalGreen.clear();
    NucGreen.clear();
    NucList.clear();
    BlueCount = RedCount = YellowCount = 0;
    NucArea = EvalNucArea = 0;
    HotCell = -5;
    ZigZagForward = true;
    PixOffset = kPixOffset;
    FrameWidth = RowBytes = LastFrame = 0;
    ChildCount = 0;
    NewChildHandle = 0;
    MovieFolder.clear();
    // Folder-run settings start at the layout defaults of the nuclei bars.
    SetBatchThresholds(NucleiThresholds());
    BatchStopFrame = 2;
    SummaryDelta = 0;
    BatchAcceptDamaged = false;
    ResultFileName.clear();
    SheetName.clear();
    ResultTable.clear();
    ResultRow.clear();
    ReportSums.clear();
}

void SetMovieLayout(int32_t frames, int32_t width) {
    // LastFrame is the 0-based index of the last frame, and RowBytes counts three bytes per pixel
    // without padding. Example: 100 frames of width 640 give LastFrame 99 and RowBytes 1920.
    LastFrame = frames - 1;
    PixOffset = kPixOffset;
    FrameWidth = width;
    RowBytes = 3 * width;
}

NucleiThresholds BatchThresholds() { return {BatchSB5, BatchSB6, BatchSB9, BatchSB7, BatchSB8}; }

void SetBatchThresholds(const NucleiThresholds& th) {
    BatchSB5 = th.lowCutOff;
    BatchSB6 = th.nucleusLevel;
    BatchSB9 = th.highCutOff;
    BatchSB7 = th.minSize;
    BatchSB8 = th.maxSize;
}

namespace {
// Defined after every variable of this file, so within this translation unit those variables are
// already constructed when its constructor resets them at static initialization.
struct InitSharedState {
    InitSharedState() { ResetSharedState(); }
} initSharedState;
}  // namespace
