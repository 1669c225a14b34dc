// Texts and order of the single-cell grid.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "evaluation/grid.h"

namespace {

// Two locales for the ratio texts: the C locale writes a point before the decimals and German
// writes a comma, so each expectation shows which locale produced it.
const QLocale C = QLocale::c();
const QLocale German(QLocale::German, QLocale::Germany);

// Builds two-column rows from pairs, the shape that SortRowsByColumn and ReverseRows take; column
// 0 holds an id so that rows can be followed after they move.
std::vector<QStringList> Rows(std::initializer_list<std::pair<QString, QString>> rows) {
    std::vector<QStringList> out;
    for (const auto& [a, b] : rows) out.push_back({a, b});
    return out;
}

// Collects column c of every row, in row order; every row must have a column c.
QStringList Column(const std::vector<QStringList>& rows, int c) {
    QStringList out;
    for (const QStringList& r : rows) out << r[c];
    return out;
}

}  // namespace

// Each ratio is first rounded to three significant digits and then printed with exactly two
// decimals: 12.345 becomes 12.3 and then "12.30", and 123.456 becomes 123 and then "123.00". Below
// 1 the two decimals limit the digits, so 0.12345 becomes "0.12". Once rounding reaches four
// integer digits the text switches to exponent form, so 999.5 gives "1.00E+03". A value that
// rounds to zero, such as -0.001, loses its sign.
TEST(GridTextTest, RatiosHaveThreeSignificantDigitsAndExactlyTwoDecimals) {
    struct Case {
        long double v;
        const char* c;
        const char* de;
    } cases[] = {
        {12.345L, "12.30", "12,30"},
        {0.12345L, "0.12", "0,12"},
        {0, "0.00", "0,00"},
        {1, "1.00", "1,00"},
        {1.125L, "1.13", "1,13"},   // 9/8: a tie rounds away from zero
        {0.125L, "0.13", "0,13"},   // 2 decimals at most
        {0.004L, "0.00", "0,00"},
        {0.0051L, "0.01", "0,01"},
        {9.999L, "10.00", "10,00"},
        {99.99L, "100.00", "100,00"},
        {123.456L, "123.00", "123,00"},
        {254, "254.00", "254,00"},
        {999.4L, "999.00", "999,00"},
        {999.5L, "1.00E+03", "1,00E+03"},  // rounds to 4 integer digits
        {1234.5L, "1.23E+03", "1,23E+03"},
        {-0.5L, "-0.50", "-0,50"},
        {-0.001L, "0.00", "0,00"},
        {-1234.5L, "-1.23E+03", "-1,23E+03"},
    };
    for (const Case& c : cases) {
        // The input is streamed as a double, so a failure names the case that broke.
        EXPECT_EQ(FormatRatio(c.v, C), c.c) << static_cast<double>(c.v);
        EXPECT_EQ(FormatRatio(c.v, German), c.de) << static_cast<double>(c.v);
    }
}

// The program takes the C locale from the environment; a comma there must not change the digits.
TEST(GridTextTest, RatiosUnderACommaCLocale) {
    // localedef builds a German locale into the temporary directory; if the program is missing or
    // builds nothing, the test is skipped rather than failed.
    QTemporaryDir dir;
    const QString made = dir.filePath("de_DE.UTF-8");
    if (QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", made}) < 0 || !QFileInfo(made).isDir())
        GTEST_SKIP() << "localedef cannot make a German locale here";
    // LOCPATH makes glibc look for locales in the temporary directory, where the German one was
    // just built.
    setenv("LOCPATH", QFile::encodeName(dir.path()).constData(), 1);
    // The old name is copied into a std::string because the next setlocale call may overwrite the
    // buffer that this call returns.
    const std::string before = setlocale(LC_NUMERIC, nullptr);
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "the German locale does not load";
    char probe[16];
    // The probe proves that printf now writes a comma, so the checks below really run under a
    // comma locale.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");
    // FormatRatio with QLocale::c() must keep points under the comma C locale, in plain and
    // exponent forms alike, up to 1e31.
    for (const auto& [v, text] : {std::pair{12.345L, "12.30"}, {0.0051L, "0.01"}, {1234.5L, "1.23E+03"},
                                  {-0.5L, "-0.50"}, {1e31L, "1.00E+31"}})
        EXPECT_EQ(FormatRatio(v, C), text) << static_cast<double>(v);
    // Restores the process locale and search path so that later tests in the same binary are
    // unaffected.
    setlocale(LC_NUMERIC, before.c_str());
    unsetenv("LOCPATH");
}

TEST(GridTextTest, RowsOfBothShapes) {
    nf cell;
    cell.sl = {40, 100, 7, 1.5, 3.0};
    cell.esl = {40, 110, 7, 1.5, 12, 60, 15, 0.8, 1.0};
    EXPECT_EQ(GridHeader(false), QStringList({"#", "Base", "EC50", "Top", "Delta", "Delta/F0", "F1/F0"}));
    EXPECT_EQ(GridHeader(true),
              QStringList({"#", "Base", "EC50up", "Top", "EC50dwn", "Relax", "Delta", "Delta/F0", "F1/F0"}));
    // The single-model row is #, bottom, EC50, top, top minus bottom, then (top−bottom)/bottom and
    // top/bottom: with 40 and 100 that gives 60, 60/40 = "1.50" and 100/40 = "2.50". HillSlope and
    // Diff do not appear in the row.
    EXPECT_EQ(CellRowTexts(3, cell, false, C), QStringList({"3", "40", "7", "100", "60", "1.50", "2.50"}));
    // The double-model row adds DownEC50 (15) as EC50dwn and Downbottom (60) as Relax; Delta is
    // 110 − 40 = 70, giving 70/40 = "1.75" and 110/40 = "2.75".
    EXPECT_EQ(CellRowTexts(3, cell, true, C),
              QStringList({"3", "40", "7", "110", "15", "60", "70", "1.75", "2.75"}));
}

TEST(GridTextTest, FlatCellShowsZeroAndOneRatiosInTheUsersLocale) {
    nf flat;
    flat.sl = {87, 87, 0, 0, 0};
    flat.esl = {87, 87, 0, 0, 0, 80, 3, 0, 0};
    // With top equal to bottom, Delta is 0, so Delta/F0 is 0 and F1/F0 is 1; only the ratios
    // follow the locale.
    EXPECT_EQ(CellRowTexts(0, flat, false, C), QStringList({"0", "87", "0", "87", "0", "0.00", "1.00"}));
    EXPECT_EQ(CellRowTexts(0, flat, false, German), QStringList({"0", "87", "0", "87", "0", "0,00", "1,00"}));
    // The last three texts of a double-model row are Delta and its two ratios.
    EXPECT_EQ(CellRowTexts(0, flat, true, German).mid(6), QStringList({"0", "0,00", "1,00"}));
}

TEST(GridTextTest, ABaseOfZeroHasNoRatio) {
    nf cell;
    cell.sl = {0, 50, 4, 1, 0};
    // With a bottom of 0 the Delta is still shown (50 − 0), but both ratios are left empty instead
    // of dividing by zero.
    const QStringList row = CellRowTexts(1, cell, false, C);
    EXPECT_EQ(row[4], "50");
    EXPECT_EQ(row[5], "");
    EXPECT_EQ(row[6], "");
}

TEST(GridNumberTest, ReadsTextsInTheLocaleAndEmptyTextsAsSmallest) {
    EXPECT_EQ(GridNumber("1,50", German), 1.5);
    EXPECT_EQ(GridNumber("1.50", C), 1.5);
    EXPECT_EQ(GridNumber("-3", German), -3);
    EXPECT_EQ(GridNumber("1,23E+03", German), 1230);
    // Empty text reads as negative infinity, so empty cells sort before every number.
    EXPECT_TRUE(std::isinf(GridNumber("", C)) && GridNumber("", C) < 0);
}

TEST(GridSortTest, SortsNumericallyAndKeepsTheOrderOfEqualValues) {
    // After sorting by column 1, the empty text comes first, then -2, 9, 9, 10, 10; each pair of
    // equal values keeps its earlier order (0 before 2, 1 before 5), so the sort is stable.
    auto rows = Rows({{"0", "9"}, {"1", "10"}, {"2", "9"}, {"3", ""}, {"4", "-2"}, {"5", "10"}});
    SortRowsByColumn(rows, 1, C);
    EXPECT_EQ(Column(rows, 0), QStringList({"3", "4", "0", "2", "1", "5"}));
    // Sorting by the id column restores the original order, which ReverseRows then flips.
    SortRowsByColumn(rows, 0, C);
    EXPECT_EQ(Column(rows, 0), QStringList({"0", "1", "2", "3", "4", "5"}));
    ReverseRows(rows);
    EXPECT_EQ(Column(rows, 0), QStringList({"5", "4", "3", "2", "1", "0"}));
    // Whole rows move together.
    EXPECT_EQ(rows[0], QStringList({"5", "10"}));
}

TEST(GridSortTest, SortsDecimalsOfTheUsersLocale) {
    auto rows = Rows({{"0", "1,50"}, {"1", "0,75"}, {"2", "12,30"}, {"3", "1,23E+03"}});
    SortRowsByColumn(rows, 1, German);
    // The texts are compared as numbers read in German: 0.75 < 1.5 < 12.3 < 1230. A plain text
    // comparison would put "1,23E+03" before "1,50".
    EXPECT_EQ(Column(rows, 0), QStringList({"1", "0", "2", "3"}));
}

TEST(GridSortTest, OneRowAndNoRowsStayAsTheyAre) {
    auto one = Rows({{"0", "5"}});
    // A single row and an empty list must pass through sorting and reversal unchanged and without
    // error.
    SortRowsByColumn(one, 1, C);
    ReverseRows(one);
    EXPECT_EQ(one, Rows({{"0", "5"}}));
    std::vector<QStringList> none;
    SortRowsByColumn(none, 0, C);
    ReverseRows(none);
    EXPECT_TRUE(none.empty());
}

TEST(GridTextTest, RefinedFitTooltipShowsTwoStandardErrorsInTheUsersLocale) {
    RefinedFit d;
    d.doubleModel = true;
    d.EC50up = 12.4321;
    d.EC50upSE = 0.08;
    d.Slopeup = 0.731;
    d.EC50down = 31.6;
    d.EC50downSE = 0.1;
    d.Slopedown = 0.5;
    // The ± value is twice the standard error: 0.08 gives 0.16 and 0.1 gives 0.20. Every number
    // has two decimals, and a double model adds a "down" line.
    EXPECT_EQ(RefinedFitText(d, C), QString::fromUtf8("Refined double sigmoid\nEC50 up: 12.43 \u00B1 0.16, slope 0.73\n"
                                                      "EC50 down: 31.60 \u00B1 0.20, slope 0.50"));
    RefinedFit s;
    s.EC50up = 7.5;
    s.Slopeup = 2;
    s.Differs = true;
    // With no standard error set, the single model writes "interval not determined", and Differs
    // adds a closing line; the decimals follow the German locale.
    EXPECT_EQ(RefinedFitText(s, German),
              QString::fromUtf8("Refined single sigmoid\nEC50 up: 7,50 (interval not determined), slope 2,00\n"
                                "Differs from the grid's EC50 by more than 1 frame"));
}

TEST(GridTextTest, RefinedFitsSummaryCountsTheCellsThatDiffer) {
    std::vector<RefinedFit> fits(40);
    // The verb agrees with the count: "1 … differs", while 0 and 3 take "differ".
    EXPECT_EQ(RefinedFitsSummary(fits), "Refined fits: 0 of 40 cells differ from the grid's EC50 by more than 1 frame");
    fits[7].Differs = true;
    EXPECT_EQ(RefinedFitsSummary(fits), "Refined fits: 1 of 40 cells differs from the grid's EC50 by more than 1 frame");
    fits[9].Differs = fits[39].Differs = true;
    EXPECT_EQ(RefinedFitsSummary(fits), "Refined fits: 3 of 40 cells differ from the grid's EC50 by more than 1 frame");
}
