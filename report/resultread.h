// Reading a result file back: its lines split into fields, the integers it writes, where its cell
// table sits, the movie its "File:" line names, and the per-frame ratio means the folder run takes
// from its cell rows. The writer is report/resultfile.h.
#pragma once

#include <cstdint>
#include <vector>

#include <QString>
#include <QStringView>

// The fields of one line: one more than the line has, the last empty; a trailing tab is ignored.
std::vector<QString> SplitResultLine(const QString& line);

// Reads a result file (lines end in CR LF or LF) into one row of fields per line; ResultRow is the
// last row without its final empty field (no fields for an empty file). On failure both stay as
// they were and error names the file and the reason. lineEnded (when given) tells whether the
// file ends with a line end, as every file the writer makes does (one that does not is cut short).
bool ReadResultFile(const QString& path, std::vector<std::vector<QString>>& ResultTable,
                    std::vector<QString>& ResultRow, QString* error, bool* lineEnded = nullptr);

// The movie named on the "File:" line of the existing result file resultFile when its file name
// differs from moviePath's (the folder may differ): writing moviePath's results there would replace
// another movie's. "" when it names the same file name, or the file is missing, unreadable or has
// no such line.
QString OtherMovieOfResultFile(const QString& resultFile, const QString& moviePath);

// An integer field as the writer writes it: decimal digits with "-" before negatives, within
// 64 bits; no blanks, no "+". False for anything else.
bool ParseResultInt(QStringView text, int64_t& v);

// Where a read result file keeps its cell table: the first row whose first field is "Graph data"
// (row a) and, in the header two rows below it, the first field that reads "Delta" with blanks
// around it ignored (field b, at least 8, so that b - 8 is its "Bottom"). Returns the message of
// what is missing ("" when both are found).
QString FindCellTable(const std::vector<std::vector<QString>>& ResultTable, size_t& a, size_t& b);

// Per frame 1..S the mean Delta/F0 (ratio1) and F/F0 (ratio2) milli formulas of the cells of a read
// result file whose Delta exceeds SummaryDelta; "-" when no cell passes. Returns the message to show
// (empty on success); when the file has no "Graph data" row or no "Delta" column that message
// names what is missing and ratio1/ratio2 hold S empty strings.
[[nodiscard]] QString AverageRatios(const std::vector<std::vector<QString>>& ResultTable, int32_t SummaryDelta,
                                    int32_t S, std::vector<QString>& ratio1, std::vector<QString>& ratio2);
