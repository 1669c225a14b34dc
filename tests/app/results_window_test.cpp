// Result graphs, highlight and single-cell grid of an evaluated analysis window, driven through
// the real window on the offscreen platform with small synthetic movies.
#include <QApplication>
#include <QHeaderView>
#include <QLocale>
#include <QMouseEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>

#include "detection/overlay.h"
#include "evaluation/fits.h"
#include "evaluation/graphs.h"
#include "evaluation/grid.h"
#include "tests/app/windowfixture.h"
#include "tests/smallmovie.h"

namespace {

constexpr QRgb kWhite = 0xFFFFFFFFu;
constexpr QRgb kRed = 0xFFFF0000u;
constexpr QRgb kBlue = 0xFF0000FFu;

QRgb Px(const QImage& img, int x, int y) { return img.pixel(x, y) | 0xFF000000u; }

int CountColour(const QImage& img, QRgb c) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += Px(img, x, y) == c;
    return n;
}

// A pixel of the wanted colour inside the plotting area, or (-1, -1).
QPoint FindColour(const QImage& img, QRgb c) {
    for (int y = 5; y < img.height() - 22; ++y)
        for (int x = 45; x < img.width() - 20; ++x)
            if (Px(img, x, y) == c) return QPoint(x, y);
    return QPoint(-1, -1);
}

class ResultsWindowTest : public WindowFixture {
protected:

    // Opens a synthetic movie and evaluates it with detection on.
    TMDIChild* Evaluate(int cells, int width = 128, int height = 128, int frames = 12) {
        const QString path = dir.filePath(QStringLiteral("m%1.avi").arg(cells));
        smallmovie::Write(path, smallmovie::PlainLayout(width, height, frames, cells, 7), &truth);
        TMDIChild* c = Open(path);
        EXPECT_NE(c, nullptr);
        if (!c) return nullptr;
        c->CheckBox12->setChecked(true);
        c->Button2Click();
        EXPECT_EQ(c->Button2->text(), "Editing");
        EXPECT_EQ(CellData.size(), static_cast<size_t>(cells));
        return c;
    }

    QStringList ColumnTexts(TMDIChild* c, int col) {
        QStringList out;
        for (int r = 1; r < c->StringGrid1->rowCount(); ++r) out << c->StringGrid1->item(r, col)->text();
        return out;
    }
    int ColWidth(TMDIChild* c) { return c->StringGrid1->horizontalHeader()->defaultSectionSize(); }
    void PressHeader(TMDIChild* c, int col) { c->StringGrid1MouseDown(col * ColWidth(c) + 2, 2); }
    QRgb CellRgb(int i) { return ColourToRgb(CellColours[i]); }
    // The cell's centre in the pictures.
    QPoint Centre(TMDIChild* c, int i) {
        return CellCentre(CellNuclei[i].index, kPixOffset, 3 * c->GreBil[0].Width(), c->GreBil[0].Height());
    }
    bool Highlighted(TMDIChild* c) { return CountColour(c->Image5->Picture(), kRed) > 0; }
    // Grid row on show as the selected one (its column 0).
    QString SelectedCell(TMDIChild* c) {
        const QList<QTableWidgetItem*> sel = c->StringGrid1->selectedItems();
        return sel.isEmpty() ? QString() : c->StringGrid1->item(sel.first()->row(), 0)->text();
    }

    SyntheticTruth truth;
};

TEST_F(ResultsWindowTest, EvaluationDrawsTheGraphsAndFillsTheGrid) {
    TMDIChild* c = Evaluate(6);
    ASSERT_TRUE(c);
    QTableWidget* g = c->StringGrid1;
    ASSERT_EQ(g->rowCount(), 7);
    ASSERT_EQ(g->columnCount(), 7);
    EXPECT_EQ(g->item(0, 0)->text(), "#");
    EXPECT_EQ(g->item(0, 6)->text(), "F1/F0");
    EXPECT_EQ(ColumnTexts(c, 0), QStringList({"0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(g->item(3, 1)->text(), QString::number(CellData[2].sl.bottom));
    EXPECT_EQ(g->item(3, 3)->text(), QString::number(CellData[2].sl.top));
    EXPECT_EQ(g->property("Tag").toInt(), -1);
    EXPECT_FALSE(g->item(0, 0)->flags() & Qt::ItemIsSelectable);

    // Every cell's trace is drawn in its own colour; the neurite graph shows the totals in blue
    // and black inside its blue frame.
    ASSERT_EQ(CellColours.size(), 8u);
    for (int i = 1; i < 6; ++i) EXPECT_GT(CountColour(c->Image5->Picture(), CellRgb(i)), 0) << i;
    EXPECT_EQ(Px(c->Image6->Picture(), 0, 0), kBlue);
    EXPECT_GT(CountColour(c->Image6->Picture(), 0xFF000000u), 0);
    EXPECT_EQ(c->Label29->text(), QString::number(GraphMax));
}

TEST_F(ResultsWindowTest, PointingAtACurveHighlightsItsCellAndWhiteRemovesTheHighlight) {
    TMDIChild* c = Evaluate(6);
    ASSERT_TRUE(c);
    const QPoint at = FindColour(c->Image5->Picture(), CellRgb(2));
    ASSERT_GE(at.x(), 0);
    c->Image5MouseMove(c->Image5, at.x(), at.y());
    EXPECT_EQ(HotCell, 2);
    EXPECT_EQ(c->Image1->Tag, 1);
    EXPECT_GT(CountColour(c->Image5->Picture(), kRed), 0);
    EXPECT_GT(CountColour(c->Image4->Picture(), kRed), 0);
    EXPECT_GT(CountColour(c->Image6->Picture(), kRed), 0);
    EXPECT_EQ(Px(c->Image6->Picture(), 0, 0), kAxisColour);  // the neurite graph shows the cell form
    const QPoint centre = Centre(c, 2);
    EXPECT_EQ(Px(c->Image1->Picture(), centre.x() + 4, centre.y()), kRed);
    EXPECT_EQ(Px(c->Image2->Picture(), centre.x(), centre.y() - 4), kWhite);
    EXPECT_EQ(SelectedCell(c), "2");
    EXPECT_EQ(c->StringGrid1->selectedItems().size(), 7);  // the whole row

    // A pointer on the red highlight changes nothing.
    const QPoint red = FindColour(c->Image5->Picture(), kRed);
    c->Image5MouseMove(c->Image5, red.x(), red.y());
    EXPECT_EQ(HotCell, 2);

    // White background: highlight gone, first data cell selected; the neurite graph keeps the cell.
    ASSERT_EQ(Px(c->Image5->Picture(), 410, 10), kWhite);
    c->Image5MouseMove(c->Image5, 410, 10);
    EXPECT_EQ(c->Image1->Tag, 0);
    EXPECT_FALSE(Highlighted(c));
    EXPECT_EQ(CountColour(c->Image4->Picture(), kRed), 0);
    EXPECT_NE(Px(c->Image1->Picture(), centre.x() + 4, centre.y()), kRed);
    EXPECT_GT(CountColour(c->Image6->Picture(), kRed), 0);
    EXPECT_EQ(c->StringGrid1->currentRow(), 1);
    EXPECT_EQ(c->StringGrid1->currentColumn(), 0);
    EXPECT_EQ(HotCell, 2);
}

TEST_F(ResultsWindowTest, AShorterGridAfterARerunSelectsNothingByItself) {
    TMDIChild* c = Evaluate(12);
    ASSERT_TRUE(c);
    c->StringGrid1->setCurrentCell(10, 0);  // the user picks a row near the end
    QApplication::processEvents();
    c->Button2Click();
    c->ScrollBar7->setValue(200);  // only the largest nuclei remain cells
    c->Button2Click();
    QApplication::processEvents();
    ASSERT_LT(CellData.size(), 10u);
    EXPECT_EQ(c->Image1->Tag, 0);
    EXPECT_EQ(Px(c->Image6->Picture(), 0, 0), kBlue);  // still the totals form
}

// With a cell highlighted, the other shape redraws the sigmoid graph and the grid: the cell stays
// highlighted in the graphs and its row selected, also when the grid was sorted before.
TEST_F(ResultsWindowTest, TheHighlightStaysThroughAShapeSwitch) {
    TMDIChild* c = Evaluate(6);
    ASSERT_TRUE(c);
    const QPoint at = FindColour(c->Image5->Picture(), CellRgb(2));
    ASSERT_GE(at.x(), 0);
    c->Image5MouseMove(c->Image5, at.x(), at.y());
    ASSERT_EQ(SelectedCell(c), "2");
    for (QRadioButton* shape : {c->RadioButton6, c->RadioButton5}) {
        SCOPED_TRACE(shape->text().toStdString());
        shape->setChecked(true);
        EXPECT_TRUE(Highlighted(c));
        EXPECT_GT(CountColour(c->Image4->Picture(), kRed), 0);
        EXPECT_EQ(Px(c->Image6->Picture(), 0, 0), kAxisColour);  // the cell form
        EXPECT_EQ(SelectedCell(c), "2");
        EXPECT_EQ(c->StringGrid1->selectedItems().size(), c->StringGrid1->columnCount());
    }
    // The sigmoid graph shows the curve of the shape on show: as when the cell is picked in it.
    const QImage kept = c->Image4->Picture().copy();
    c->Image5MouseMove(c->Image5, 410, 10);
    c->StringGrid1SelectCell(0, 3);
    EXPECT_EQ(c->Image4->Picture(), kept);

    // Sorted by a column, the grid is refilled in cell order by the switch: the row of cell 2 is
    // selected, wherever it is.
    PressHeader(c, 3);
    c->StringGrid1SelectCell(0, 1);
    const QString first = c->StringGrid1->item(1, 0)->text();
    ASSERT_EQ(SelectedCell(c), first);
    c->RadioButton6->setChecked(true);
    EXPECT_EQ(HotCell, first.toInt());
    EXPECT_EQ(SelectedCell(c), first);
    EXPECT_TRUE(Highlighted(c));

    // Without a highlight the switch highlights nothing.
    c->Image5MouseMove(c->Image5, 410, 10);
    c->RadioButton5->setChecked(true);
    EXPECT_FALSE(Highlighted(c));
    EXPECT_EQ(CountColour(c->Image4->Picture(), kRed), 0);
}

// A new run keeps the highlighted cell highlighted with its row selected; when the new run has no
// such cell, no row stays selected either.
TEST_F(ResultsWindowTest, ARerunKeepsTheHighlightOrSelectsNoRow) {
    TMDIChild* c = Evaluate(12);
    ASSERT_TRUE(c);
    c->StringGrid1SelectCell(0, 11);
    ASSERT_EQ(HotCell, 10);
    ASSERT_TRUE(Highlighted(c));
    c->UpDown2->SetPosition(11);  // a stop frame stepped down: the run is repeated
    c->UpDown2Click();
    ASSERT_EQ(c->ud2, 11);
    ASSERT_EQ(CellData.size(), 12u);
    EXPECT_TRUE(Highlighted(c));
    EXPECT_GT(CountColour(c->Image4->Picture(), kRed), 0);
    EXPECT_EQ(SelectedCell(c), "10");
    const QPoint centre = Centre(c, 10);
    EXPECT_EQ(Px(c->Image1->Picture(), centre.x() + 4, centre.y()), kRed);

    c->Button2Click();
    c->ScrollBar7->setValue(200);  // only the largest nuclei remain cells
    c->Button2Click();
    ASSERT_LT(CellData.size(), 11u);
    EXPECT_FALSE(Highlighted(c));
    EXPECT_EQ(CountColour(c->Image4->Picture(), kRed), 0);
    EXPECT_TRUE(c->StringGrid1->selectedItems().isEmpty());
}

// The window's graphs keep the last frame's number inside, clear of the right border.
TEST_F(ResultsWindowTest, TheLastFrameNumberKeepsClearOfTheBorder) {
    TMDIChild* c = Evaluate(3, 64, 64, 100);
    ASSERT_TRUE(c);
    c->StringGrid1SelectCell(0, 1);  // the neurite graph in its cell form, with numbers
    // "100" drawn alone: its ink.
    QImage alone(40, 20, QImage::Format_RGB32);
    alone.fill(Qt::white);
    DrawSmallText(alone, 5, 2, "100", kAxisColour);
    const int ink = CountColour(alone, kAxisColour);
    ASSERT_GT(ink, 0);
    for (TImage* graph : {c->Image5, c->Image4, c->Image6}) {
        const QImage& img = graph->Picture();
        const int W = img.width(), H = img.height();
        // Right of the last tick: the whole number and nothing of it near the border.
        int shown = 0, rightmost = -1;
        for (int y = H - 15; y < H - 1; ++y)
            for (int x = GraphX(100, 100) + 1; x < W - 1; ++x)
                if (Px(img, x, y) == kAxisColour) {
                    ++shown;
                    rightmost = std::max(rightmost, x);
                }
        EXPECT_EQ(shown, ink) << graph->parentWidget()->objectName().toStdString();
        EXPECT_LE(rightmost, W - 4) << graph->parentWidget()->objectName().toStdString();
    }
}

TEST_F(ResultsWindowTest, CrossesSitOnTheCellInFramesOfAnyHeight) {
    TMDIChild* c = Evaluate(3, 160, 96);
    ASSERT_TRUE(c);
    // Each cell of the truth has a cell of the evaluation whose cross lands on its centre.
    for (size_t i = 0; i < CellNuclei.size(); ++i) {
        c->StringGrid1SelectCell(0, static_cast<int>(i) + 1);
        ASSERT_EQ(HotCell, static_cast<int>(i));
        const QPoint p = Centre(c, static_cast<int>(i));
        bool onTruth = false;
        for (const CellTruth& t : truth.cells) onTruth |= std::abs(t.x - p.x()) <= 1 && std::abs(t.y - p.y()) <= 1;
        EXPECT_TRUE(onTruth) << p.x() << "," << p.y();
        EXPECT_EQ(Px(c->Image1->Picture(), p.x() - 5, p.y()), kRed);
        EXPECT_EQ(Px(c->Image1->Picture(), p.x(), p.y() + 5), kRed);
    }
}

TEST_F(ResultsWindowTest, AxesPickNoCellAndUnmatchedColoursKeepTheCurrentCell) {
    TMDIChild* c = Evaluate(6);
    ASSERT_TRUE(c);
    // Nothing picked yet: the blue of the neurite graph matches no cell, so nothing happens.
    ASSERT_EQ(HotCell, -5);
    c->Image4or5MouseMove(c->Image6, 40, 100);
    ASSERT_EQ(Px(c->Image6->Picture(), 40, 100), kBlue);
    EXPECT_EQ(c->Image1->Tag, 0);
    EXPECT_FALSE(Highlighted(c));

    // The axes are drawn in a colour of no cell (cell 0 is black): pointing at the value axis, a
    // tick or a number picks nothing.
    ASSERT_EQ(CellColours[0], 0);
    EXPECT_EQ(::FindColour(CellColours, RgbToColour(kAxisColour)), -1);
    for (TImage* g : {c->Image4, c->Image5}) {
        ASSERT_EQ(Px(g->Picture(), 40, 100), kAxisColour);
        c->Image5MouseMove(g, 40, 100);
        EXPECT_EQ(HotCell, -5);
        EXPECT_FALSE(Highlighted(c));
        const int tickY = GraphY(0, GraphMax) - 5;  // inside the number 0 left of the axis
        for (int x = 20; x < 33; ++x)
            if (Px(g->Picture(), x, tickY) == kAxisColour) c->Image5MouseMove(g, x, tickY);
        EXPECT_EQ(HotCell, -5);
    }

    // With a cell picked, an unmatched colour (the axis, the neurite graph's frame) highlights it again.
    const QPoint at = FindColour(c->Image5->Picture(), CellRgb(3));
    ASSERT_GE(at.x(), 0);
    c->Image5MouseMove(c->Image5, at.x(), at.y());
    ASSERT_EQ(HotCell, 3);
    c->Image5MouseMove(c->Image5, 410, 10);
    ASSERT_FALSE(Highlighted(c));
    c->Image5MouseMove(c->Image4, 40, 100);
    EXPECT_EQ(HotCell, 3);
    EXPECT_TRUE(Highlighted(c));
    c->Image5MouseMove(c->Image5, 410, 10);
    c->Image4or5MouseMove(c->Image6, 0, 0);
    EXPECT_EQ(HotCell, 3);
    EXPECT_EQ(c->Image1->Tag, 1);
    EXPECT_TRUE(Highlighted(c));
}

TEST_F(ResultsWindowTest, FilteredOutCellIsStillDrawnWhenHighlighted) {
    TMDIChild* c = Evaluate(6);
    ASSERT_TRUE(c);
    c->UpDown11->SetPosition(100);  // Delta larger than any rise
    c->UpDown9Click();
    for (int i = 1; i < 6; ++i) EXPECT_EQ(CountColour(c->Image4->Picture(), CellRgb(i)), 0) << i;
    c->StringGrid1SelectCell(3, 4);
    EXPECT_EQ(HotCell, 3);
    EXPECT_GT(CountColour(c->Image4->Picture(), kRed), 0);
    // The pointer leaving the grid redraws both graphs without the highlight.
    c->StringGrid1MouseLeave();
    EXPECT_FALSE(Highlighted(c));
    EXPECT_EQ(CountColour(c->Image4->Picture(), kRed), 0);
    EXPECT_EQ(HotCell, 3);
}

TEST_F(ResultsWindowTest, HeaderClicksSortReverseAndRestoreCellOrder) {
    TMDIChild* c = Evaluate(6);
    ASSERT_TRUE(c);
    QTableWidget* g = c->StringGrid1;
    EXPECT_EQ(ColWidth(c), (g->width() - 2 * g->frameWidth() - g->verticalScrollBar()->sizeHint().width() - 10) / 7);

    PressHeader(c, 3);  // Top
    EXPECT_EQ(g->property("Tag").toInt(), 3);
    const QStringList tops = ColumnTexts(c, 3);
    for (int i = 1; i < tops.size(); ++i) EXPECT_LE(tops[i - 1].toInt(), tops[i].toInt());
    QStringList byTop = ColumnTexts(c, 0);
    EXPECT_NE(byTop, QStringList({"0", "1", "2", "3", "4", "5"}));  // the fixture's tops are not in cell order

    // Selecting a row of the sorted grid highlights the cell named in its column 0.
    c->StringGrid1SelectCell(2, 1);
    EXPECT_EQ(HotCell, byTop[0].toInt());

    // A press below the header sorts nothing.
    c->StringGrid1MouseDown(2, g->verticalHeader()->defaultSectionSize() + 2);
    EXPECT_EQ(ColumnTexts(c, 0), byTop);

    PressHeader(c, 0);
    EXPECT_EQ(ColumnTexts(c, 0), QStringList({"0", "1", "2", "3", "4", "5"}));
    PressHeader(c, 0);
    EXPECT_EQ(ColumnTexts(c, 0), QStringList({"5", "4", "3", "2", "1", "0"}));
    EXPECT_EQ(g->item(1, 3)->text(), QString::number(CellData[5].sl.top));  // whole rows moved
    PressHeader(c, 0);
    EXPECT_EQ(ColumnTexts(c, 0), QStringList({"0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(g->property("Tag").toInt(), 0);
}

// Each row's tooltip shows its cell's refined fit and a differing cell carries a warning mark; both
// follow the cell number through sorting, and neither changes a text or the order.
TEST_F(ResultsWindowTest, RowsShowTheirRefinedFitAndMarkTheCellsThatDiffer) {
    TMDIChild* c = Evaluate(6, 128, 128, 30);
    ASSERT_TRUE(c);
    QTableWidget* g = c->StringGrid1;
    ASSERT_EQ(c->RefinedFits.size(), CellData.size());
    for (int r = 1; r < g->rowCount(); ++r)
        for (int k = 0; k < g->columnCount(); ++k)
            EXPECT_EQ(g->item(r, k)->toolTip(), RefinedFitText(c->RefinedFits[r - 1])) << r << ", " << k;
    EXPECT_EQ(form->StatusLabel->text(), RefinedFitsSummary(c->RefinedFits));

    for (RefinedFit& f : c->RefinedFits) f.Differs = false;
    c->RefinedFits[2].Differs = true;
    c->RefinedFits[4].Differs = true;
    c->updategrid();
    std::vector<QStringList> rows;
    for (int r = 1; r < g->rowCount(); ++r) {
        QStringList texts;
        for (int k = 0; k < g->columnCount(); ++k) texts << g->item(r, k)->text();
        EXPECT_EQ(texts, CellRowTexts(r - 1, CellData[r - 1], false));
        rows.push_back(texts);
    }
    auto marked = [&] {
        QStringList cells;
        for (int r = 1; r < g->rowCount(); ++r)
            if (!g->item(r, 0)->icon().isNull()) cells << g->item(r, 0)->text();
        return cells;
    };
    EXPECT_EQ(marked(), QStringList({"2", "4"}));

    PressHeader(c, 3);  // Top
    SortRowsByColumn(rows, 3);
    for (int r = 1; r < g->rowCount(); ++r) {
        const int cell = g->item(r, 0)->text().toInt();
        for (int k = 0; k < g->columnCount(); ++k) {
            EXPECT_EQ(g->item(r, k)->text(), rows[r - 1][k]);
            EXPECT_EQ(g->item(r, k)->toolTip(), RefinedFitText(c->RefinedFits[cell]));
        }
    }
    QStringList sortedMarks = marked();
    sortedMarks.sort();
    EXPECT_EQ(sortedMarks, QStringList({"2", "4"}));
}

TEST_F(ResultsWindowTest, ShapeButtonsRebuildTheGridAndKeepTheSortKey) {
    TMDIChild* c = Evaluate(6);
    ASSERT_TRUE(c);
    QTableWidget* g = c->StringGrid1;
    c->RadioButton6->setChecked(true);
    ASSERT_EQ(g->columnCount(), 9);
    EXPECT_EQ(g->item(0, 2)->text(), "EC50up");
    EXPECT_EQ(g->item(2, 5)->text(), QString::number(CellData[1].esl.Downbottom));
    // Every header text fits its column inside the cell margins ("EC50dwn" is the widest).
    const int margin = g->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, g) + 1;
    for (int col = 0; col < 9; ++col)
        EXPECT_LE(QFontMetrics(g->item(0, col)->font()).horizontalAdvance(g->item(0, col)->text()),
                  g->columnWidth(col) - 2 * margin)
            << g->item(0, col)->text().toStdString();
    PressHeader(c, 0);
    EXPECT_EQ(g->property("Tag").toInt(), 10);
    EXPECT_EQ(ColumnTexts(c, 0), QStringList({"0", "1", "2", "3", "4", "5"}));

    c->RadioButton5->setChecked(true);
    EXPECT_EQ(g->columnCount(), 7);
    EXPECT_EQ(g->item(0, 2)->text(), "EC50");
    EXPECT_EQ(g->property("Tag").toInt(), 10);
    // Back in the double shape, the first click on the header used last reverses the fresh order.
    c->RadioButton6->setChecked(true);
    PressHeader(c, 0);
    EXPECT_EQ(ColumnTexts(c, 0), QStringList({"5", "4", "3", "2", "1", "0"}));
}

TEST_F(ResultsWindowTest, FlatCellShowsRatiosWithTheUsersDecimalSeparator) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TMDIChild* c = Evaluate(2);
    ASSERT_TRUE(c);
    CellData[1].FPF.assign(CellData[1].FPF.size(), 80);
    FitOneCell(CellData[1], c->ud1, c->ud2);
    c->Drawimage5();
    QTableWidget* g = c->StringGrid1;
    EXPECT_EQ(g->item(2, 1)->text(), "80");
    EXPECT_EQ(g->item(2, 2)->text(), "0");
    EXPECT_EQ(g->item(2, 3)->text(), "80");
    EXPECT_EQ(g->item(2, 4)->text(), "0");
    EXPECT_EQ(g->item(2, 5)->text(), "0,00");
    EXPECT_EQ(g->item(2, 6)->text(), "1,00");
    EXPECT_TRUE(g->item(1, 6)->text().contains(',')) << g->item(1, 6)->text().toStdString();
    // Sorting reads the German decimals.
    PressHeader(c, 6);
    EXPECT_EQ(ColumnTexts(c, 0).last(), "0");
}

TEST_F(ResultsWindowTest, OneCellSortsAndReversesToItself) {
    TMDIChild* c = Evaluate(1);
    ASSERT_TRUE(c);
    const QStringList row = {c->StringGrid1->item(1, 0)->text(), c->StringGrid1->item(1, 3)->text()};
    PressHeader(c, 3);
    PressHeader(c, 3);
    EXPECT_EQ(QStringList({c->StringGrid1->item(1, 0)->text(), c->StringGrid1->item(1, 3)->text()}), row);
    c->StringGrid1SelectCell(0, 1);
    EXPECT_EQ(HotCell, 0);
}

TEST_F(ResultsWindowTest, PressOnTheGreenPictureAndShowAllMarkTheCells) {
    TMDIChild* c = Evaluate(4);
    ASSERT_TRUE(c);
    const QPoint p = Centre(c, 1);
    c->Image1MouseDown(p.x(), p.y());
    EXPECT_EQ(HotCell, 1);
    EXPECT_EQ(c->Image1->Tag, 1);
    EXPECT_TRUE(Highlighted(c));
    EXPECT_EQ(SelectedCell(c), "1");

    c->PutImages(CurFrame);
    c->Button6Click();
    for (int i = 0; i < 4; ++i) {
        const QPoint q = Centre(c, i);
        EXPECT_EQ(Px(c->Image2->Picture(), q.x() - 5, q.y()), kWhite) << i;
        EXPECT_EQ(Px(c->Image2->Picture(), q.x(), q.y() + 5), kWhite) << i;
        int ink = 0;  // the cell number above right of the cross
        for (int y = q.y() - 13; y < q.y() - 2; ++y)
            for (int x = q.x() + 3; x < q.x() + 12; ++x)
                if (x >= 0 && y >= 0 && x < 128 && y < 128) ink += Px(c->Image2->Picture(), x, y) == kWhite;
        EXPECT_GT(ink, 0) << i;
    }

    // Back in editing, "Show all" does nothing.
    c->Button2Click();
    const QImage before = c->Image2->Picture();
    c->Button6Click();
    EXPECT_EQ(c->Image2->Picture(), before);
}

// Sends a left-button press and release (or a plain move) to a widget.
void Click(QWidget* w, QPoint p) {
    QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
    QApplication::processEvents();
}
void Move(QWidget* w, QPoint p) {
    QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

TEST_F(ResultsWindowTest, MouseOnGraphsAndGridReachesTheHandlers) {
    TMDIChild* c = Evaluate(6);
    ASSERT_TRUE(c);
    QTableWidget* g = c->StringGrid1;
    auto* header = g->findChild<QTableView*>("StringGrid1Header");
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->isVisible());
    EXPECT_EQ(header->geometry().top(), g->frameWidth());

    // Moving over a curve of the raw-data graph highlights its cell.
    const QPoint at = FindColour(c->Image5->Picture(), CellRgb(4));
    ASSERT_GE(at.x(), 0);
    Move(c->Image5, at);
    EXPECT_EQ(HotCell, 4);

    // A press on the fixed header row sorts by its column.
    Click(header->viewport(), QPoint(3 * ColWidth(c) + 3, 3));
    EXPECT_EQ(g->property("Tag").toInt(), 3);

    // A press on a data row highlights the cell named in that row.
    const int rh = g->verticalHeader()->defaultSectionSize();
    g->verticalScrollBar()->setValue(0);
    const QString named = g->item(3, 0)->text();
    Click(g->viewport(), QPoint(5, 3 * rh + rh / 2));
    EXPECT_EQ(HotCell, named.toInt());
    EXPECT_TRUE(Highlighted(c));
    EXPECT_EQ(SelectedCell(c), named);

    // Leaving the grid removes the highlight.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(g, &leave);
    EXPECT_FALSE(Highlighted(c));
}

}  // namespace
