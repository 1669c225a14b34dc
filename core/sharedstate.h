// The program-wide analysis state. The active analysis window's values live here; windows swap
// the marked ones in and out of their own stores on activation and deactivation.
#pragma once

#include <cstdint>
#include <vector>

#include <QString>

#include "core/thresholds.h"
#include "core/types.h"

// Swapped per window.
extern int32_t CurFrame;                  // 0-based frame on show
extern int32_t GraphMax;                  // y scale of the graphs
extern nfa CellData;                      // evaluated cells
extern AON CellNuclei;                    // nuclei of the evaluated cells
extern ca CellColours;                    // display colour per cell
extern std::vector<int32_t> SigValues;    // fitted curve per frame of the cell on show
extern std::vector<int32_t> BlueCounts;   // per frame: nuclei per class
extern std::vector<int32_t> RedCounts;
extern std::vector<int32_t> YellowCounts;
extern AOI TotalGreen;                    // per frame: green sum of the whole frame
extern AOI NucGreen;                      // per frame: green sum under the cells

// Not swapped: always whatever ran last.
extern AON NucList;                       // nuclei of the latest detection
extern int32_t BlueCount, RedCount, YellowCount;
extern int64_t NucArea;                   // pixels of the blue-class nuclei of the latest detection
extern int64_t EvalNucArea;               // NucArea at the end of the active window's latest evaluation
extern int32_t HotCell;                   // picked cell, -5 for none
extern bool ZigZagForward;
extern int32_t PixOffset, FrameWidth, RowBytes, LastFrame;  // layout of the movie loaded last
extern int32_t ChildCount;
extern int32_t NewChildHandle;
extern QString MovieFolder;               // ends with "/"
extern int32_t BatchSB5, BatchSB6, BatchSB9, BatchSB7, BatchSB8, BatchStopFrame, SummaryDelta;
extern bool BatchAcceptDamaged;           // the folder run evaluates damaged movies too
extern QString ResultFileName, SheetName;
extern std::vector<std::vector<QString>> ResultTable;
extern std::vector<QString> ResultRow;
extern AOI ReportSums;

// The layout of the movie loaded last: LastFrame, PixOffset, FrameWidth, RowBytes.
void SetMovieLayout(int32_t frames, int32_t width);

// BatchSB5, BatchSB6, BatchSB9, BatchSB7 and BatchSB8 as one settings record.
NucleiThresholds BatchThresholds();
void SetBatchThresholds(const NucleiThresholds& th);

// Back to the values at program start (used by tests and by a fresh program run).
void ResetSharedState();
