// Result graphs, highlight and single-cell grid of the analysis window.
#include <QEvent>
#include <QFontMetrics>
#include <QStyle>
#include <algorithm>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QSignalBlocker>
#include <functional>

#include "analysis/childwin.h"
#include "core/sharedstate.h"
#include "detection/overlay.h"
#include "evaluation/evalcore.h"
#include "evaluation/fits.h"
#include "evaluation/graphs.h"
#include "evaluation/grid.h"

namespace {

constexpr QRgb kPureRed = 0xFFFF0000u;   // $0000FF
constexpr QRgb kBlueLine = 0xFF0000FFu;  // $FF0000
constexpr QRgb kBlackLine = 0xFF000000u;
const char* const kHeaderName = "StringGrid1Header";

// Runs a callback for the events of one object.
class EventHook : public QObject {
public:
    EventHook(QObject* parent, std::function<void(QObject*, QEvent*)> fn) : QObject(parent), fn_(std::move(fn)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        fn_(watched, e);
        return false;
    }

private:
    std::function<void(QObject*, QEvent*)> fn_;
};

// The window's graphs end their frame numbers (the blank after the digits included) this many
// columns before the right border, so that the last number does not run into it. The overview
// pictures, compared byte for byte with those of the headless runs, keep theirs as they are.
constexpr int kFrameNumberMargin = 2;

// The axes of the window's cell graphs.
GraphAxes WindowAxes(int N, int32_t graphMax, int32_t ud1, int32_t ud2) {
    return GraphAxes{N, graphMax, ud1, ud2, kFrameNumberMargin};
}

// Set when a press on the grid already made a new current cell (its selection handler ran).
bool pressSelected = false;

// GraphMax as the graphs read it: the text of the hidden label, else the shared value.
int32_t ReadGraphMax(const QLabel* label) {
    bool ok = false;
    const int v = label->text().toInt(&ok);
    return ok ? v : GraphMax;
}

// Width of the grid's client area: inside the frame, less the vertical scroll bar.
int GridClientWidth(const QTableWidget* g) {
    const int bar = g->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff ? 0 : g->verticalScrollBar()->sizeHint().width();
    return g->width() - 2 * g->frameWidth() - bar;
}

int GridRowHeight(const QTableWidget* g) { return std::max(16, g->fontMetrics().height() + 4); }

QTableView* FixedHeader(QTableWidget* g) { return g->findChild<QTableView*>(kHeaderName); }

void SetCellText(QTableWidget* g, int row, int col, const QString& text, bool header = false) {
    QTableWidgetItem* item = g->item(row, col);
    if (!item) {
        item = new QTableWidgetItem;
        g->setItem(row, col, item);
    }
    item->setText(text);
    if (header) {
        item->setFlags(Qt::ItemIsEnabled);
        item->setBackground(g->palette().color(QPalette::Button));
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    } else {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
}

// Selects a grid row from code without running the cell-selection handler: the whole row or its
// first cell; with toTop the row becomes the first one under the header.
void SelectGridRow(QTableWidget* g, int row, bool wholeRow, bool toTop) {
    if (row < 1 || row >= g->rowCount() || g->columnCount() < 1) return;
    {
        const QSignalBlocker block(g);
        const bool autoScroll = g->hasAutoScroll();
        g->setAutoScroll(false);
        QItemSelectionModel::SelectionFlags cmd = QItemSelectionModel::ClearAndSelect;
        if (wholeRow) cmd |= QItemSelectionModel::Rows;
        g->setCurrentCell(row, 0, cmd);
        g->setAutoScroll(autoScroll);
    }
    // Rows scroll one at a time; row 0 stays under the fixed header.
    if (toTop) g->verticalScrollBar()->setValue(row - 1);
}

// Header row, column widths ((client width - 10) div columns), row heights and the fixed copy of
// the header row for the chosen shape.
void SetupGridColumns(QTableWidget* g, bool doubleShape) {
    const QStringList head = GridHeader(doubleShape);
    const int cols = static_cast<int>(head.size());
    if (g->rowCount() < 1) g->setRowCount(1);
    g->setColumnCount(cols);
    const int colWidth = std::max(1, (GridClientWidth(g) - 10) / cols);
    // A header text wider than its column ("EC50dwn" among nine columns) gets a smaller font.
    const int room = colWidth - 2 * (g->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, g) + 1);
    for (int c = 0; c < cols; ++c) {
        SetCellText(g, 0, c, head[c], true);
        QFont f = g->font();
        while (f.pixelSize() > 7 && QFontMetrics(f).horizontalAdvance(head[c]) > room) f.setPixelSize(f.pixelSize() - 1);
        g->item(0, c)->setFont(f);
    }
    const int rowHeight = GridRowHeight(g);
    QTableView* header = FixedHeader(g);
    for (QTableView* v : {static_cast<QTableView*>(g), header}) {
        if (!v) continue;
        v->horizontalHeader()->setMinimumSectionSize(1);
        v->horizontalHeader()->setDefaultSectionSize(colWidth);
        v->verticalHeader()->setMinimumSectionSize(1);
        v->verticalHeader()->setDefaultSectionSize(rowHeight);
        for (int c = 0; c < cols; ++c) v->setColumnWidth(c, colWidth);
    }
    for (int r = 0; r < g->rowCount(); ++r) g->setRowHeight(r, rowHeight);
    if (header) {
        header->setGeometry(g->frameWidth(), g->frameWidth(), GridClientWidth(g), rowHeight);
        header->setRowHeight(0, rowHeight);
        header->raise();
    }
}

}  // namespace

// ---- Graphs ----

void TMDIChild::DoIm5Clean() {
    CellColours = setcolorval(CellData.size());
    const GraphAxes a = WindowAxes(static_cast<int>(GreBil.size()), ReadGraphMax(Label29), ud1, ud2);
    DrawRawGraph(Image5->Picture(), CellData, CellColours, a);
    Image5->Changed();
}

void TMDIChild::DoIm4WithLimits() {
    CellColours = setcolorval(CellData.size());
    const GraphAxes a = WindowAxes(static_cast<int>(GreBil.size()), ReadGraphMax(Label29), ud1, ud2);
    const GraphFilters f{UpDown9->Position(), UpDown10->Position(), UpDown11->Position(), RadioButton6->isChecked()};
    DrawSigmoidGraph(Image4->Picture(), CellData, CellColours, a, f, SigValues);
    Image4->Changed();
}

void TMDIChild::DrawNeuriteAxes() {
    ::DrawNeuriteAxes(Image6->Picture());
    Image6->Changed();
}

void TMDIChild::DrawNucGreenCurve() {
    DrawTotalsCurve(Image6->Picture(), NucGreen, ud1, ud2, static_cast<int>(GreBil.size()), kBlueLine);
    Image6->Changed();
}

void TMDIChild::DrawTotalGreenCurve() {
    DrawTotalsCurve(Image6->Picture(), TotalGreen, ud1, ud2, static_cast<int>(GreBil.size()), kBlackLine);
    Image6->Changed();
}

void TMDIChild::GetSigP(int an) {
    if (an < 0 || an >= static_cast<int>(CellData.size()) || static_cast<int64_t>(CellData[an].FPF.size()) < ud2 ||
        ud1 < 1) {
        SigValues.assign(GreBil.size(), 0);
        return;
    }
    ::GetSigP(CellData[an], ud1, ud2, RadioButton6->isChecked(), SigValues);
}

// ---- Hover, pick and highlight ----

void TMDIChild::Image4or5MouseMove(TImage* opp, int X, int Y) {
    if (!Loaded()) return;
    // The pixel under the pointer; none for a point outside every picture.
    bool havePixel = false;
    QRgb pixel = 0;
    if (opp && Y >= 0 && X >= 0 && X < opp->Picture().width() && Y < opp->Picture().height()) {
        havePixel = true;
        pixel = opp->Picture().pixel(X, Y);
    }

    if (Y >= 0 && havePixel && (pixel & 0xFFFFFFu) == 0xFFFFFFu) {
        if (Image1->Tag == 1) PutImages(CurFrame);
        DoIm5Clean();
        DoIm4WithLimits();
        highlighted_ = -1;
        SelectGridRow(StringGrid1, 1, false, false);
        Image1->Tag = 0;
        return;
    }
    if (Y < 0) {
        PutImages(CurFrame);
        DoIm5Clean();
        DoIm4WithLimits();
        highlighted_ = -1;
        if (X == -5) return;
        HotCell = X;
    } else {
        if (havePixel && (pixel & 0xFFFFFFu) == (kPureRed & 0xFFFFFFu)) return;
        int match = havePixel ? FindColour(CellColours, RgbToColour(pixel)) : -1;
        if (havePixel && (pixel | 0xFF000000u) == kAxisColour) match = -1;  // an axis is no cell
        if (match >= static_cast<int>(CellData.size())) match = -1;  // a colour no cell is drawn in
        // Nothing picked and nothing under the pointer: there is no cell to highlight.
        if (match < 0 && (HotCell < 0 || HotCell >= static_cast<int>(CellData.size()))) return;
        Image1->Tag = 1;
        if (match >= 0) HotCell = match;
    }

    DrawHighlight();
}

void TMDIChild::DrawHighlight() {
    if (HotCell < 0 || HotCell >= static_cast<int>(CellData.size())) return;
    const GraphAxes a = WindowAxes(static_cast<int>(GreBil.size()), ReadGraphMax(Label29), ud1, ud2);
    if (HotCell < static_cast<int>(CellNuclei.size()) && !CellNuclei[HotCell].index.empty()) {
        // Crosses in frame coordinates: the frame's own height, so they sit on the cell for any size.
        const QPoint c = CellCentre(CellNuclei[HotCell].index, kPixOffset, 3 * GreBil[0].Width(), GreBil[0].Height());
        DrawCrossMarker(Image2->Picture(), c, Qt::white);
        DrawCrossMarker(Image1->Picture(), c, Qt::red);
        Image1->Changed();
        Image2->Changed();
    }
    const nf& cell = CellData[HotCell];
    if (TraceCoversRange(cell, a)) {
        DrawTrace(Image5->Picture(), cell.FPF, a, kPureRed, 3);
        GetSigP(HotCell);
        DrawCurveAboveFirst(Image4->Picture(), SigValues, a, kPureRed, 3);
        DrawNeuriteCellForm(Image6->Picture(), cell, SigValues, a);
    }
    Image5->Changed();
    Image4->Changed();
    Image6->Changed();

    highlighted_ = HotCell;

    const QString key = QString::number(HotCell);
    for (int r = 1; r < StringGrid1->rowCount(); ++r) {
        const QTableWidgetItem* item = StringGrid1->item(r, 0);
        if (item && item->text() == key) {
            SelectGridRow(StringGrid1, r, true, true);
            break;
        }
    }
}

void TMDIChild::KeepHighlight(bool newCells) {
    if (highlighted_ >= 0 && highlighted_ < static_cast<int>(CellData.size())) {
        HotCell = highlighted_;
        DrawHighlight();
        return;
    }
    highlighted_ = -1;
    if (!newCells) return;
    // A row left selected from the run before names a cell of that run.
    const QSignalBlocker block(StringGrid1);
    StringGrid1->clearSelection();
    StringGrid1->setCurrentItem(nullptr);
}

void TMDIChild::Image5MouseMove(TImage* sender, int X, int Y) {
    if (!Loaded() || !InEvaluationState()) return;
    Image4or5MouseMove(sender, X, Y);
}

// ---- Filters and shape ----

void TMDIChild::UpDown9Click() {
    if (!Loaded()) return;
    DoIm4WithLimits();
}

void TMDIChild::RadioButton6Click() {
    if (!Loaded()) return;
    DoIm4WithLimits();
    updategrid();
    KeepHighlight(false);
}

// ---- Grid ----

void TMDIChild::updategrid() {
    // Resizing moves the current cell; that is no selection by the user.
    const QSignalBlocker block(StringGrid1);
    if (StringGrid1->rowCount() < static_cast<int>(CellData.size()) + 1)
        StringGrid1->setRowCount(static_cast<int>(CellData.size()) + 1);
    SetupGridColumns(StringGrid1, RadioButton6->isChecked());
    for (int j = 0; j < static_cast<int>(CellData.size()); ++j) fillingrid(j);
}

void TMDIChild::fillingrid(int j) {
    if (j < 0 || j >= static_cast<int>(CellData.size())) return;
    const QSignalBlocker block(StringGrid1);
    if (StringGrid1->rowCount() < j + 2) StringGrid1->setRowCount(j + 2);
    const QStringList texts = CellRowTexts(j, CellData[j], RadioButton6->isChecked());
    const int cols = std::min(static_cast<int>(texts.size()), StringGrid1->columnCount());
    for (int c = 0; c < cols; ++c) SetCellText(StringGrid1, j + 1, c, texts[c]);
    MarkRefinedFits(j + 1, j + 1);
}

void TMDIChild::MarkRefinedFits(int first, int last) {
    const QSignalBlocker block(StringGrid1);
    const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    last = std::min(last, StringGrid1->rowCount() - 1);
    for (int r = std::max(first, 1); r <= last; ++r) {
        QTableWidgetItem* number = StringGrid1->item(r, 0);
        bool ok = false;
        const int j = number ? number->text().toInt(&ok) : -1;
        const RefinedFit* fit = ok && j >= 0 && j < static_cast<int>(RefinedFits.size()) ? &RefinedFits[j] : nullptr;
        const QString tip = fit ? RefinedFitText(*fit) : QString();
        for (int c = 0; c < StringGrid1->columnCount(); ++c)
            if (QTableWidgetItem* item = StringGrid1->item(r, c)) item->setToolTip(tip);
        if (number) number->setIcon(fit && fit->Differs ? warning : QIcon());
    }
}

void TMDIChild::StringGrid1MouseDown(int X, int Y) {
    const int colWidth = StringGrid1->horizontalHeader()->defaultSectionSize();
    const int rowHeight = StringGrid1->verticalHeader()->defaultSectionSize();
    if (colWidth <= 0 || rowHeight <= 0 || X < 0 || Y < 0) return;
    const int c = X / colWidth;
    const int row = Y / rowHeight;
    // Only the header row counts; a press right of the last column hits no header.
    if (row != 0 || c >= StringGrid1->columnCount()) return;

    StringGrid1->verticalScrollBar()->setValue(0);
    const int key = RadioButton6->isChecked() ? c + 10 : c;
    const int rows = StringGrid1->rowCount();
    const int cols = StringGrid1->columnCount();
    std::vector<QStringList> data;
    data.reserve(rows > 1 ? rows - 1 : 0);
    for (int r = 1; r < rows; ++r) {
        QStringList texts;
        for (int k = 0; k < cols; ++k) {
            const QTableWidgetItem* item = StringGrid1->item(r, k);
            texts << (item ? item->text() : QString());
        }
        data.push_back(texts);
    }
    if (key == StringGrid1->property("Tag").toInt())
        ReverseRows(data);
    else
        SortRowsByColumn(data, c);
    for (int r = 1; r < rows; ++r)
        for (int k = 0; k < cols; ++k) SetCellText(StringGrid1, r, k, data[r - 1][k]);
    MarkRefinedFits(1, rows - 1);
    StringGrid1->setProperty("Tag", key);
}

void TMDIChild::StringGrid1SelectCell(int, int ARow) {
    if (!Loaded() || ARow < 1 || ARow >= StringGrid1->rowCount()) return;
    const QTableWidgetItem* item = StringGrid1->item(ARow, 0);
    bool ok = false;
    const int cell = item ? item->text().toInt(&ok) : 0;
    if (!ok) return;
    Image4or5MouseMove(nullptr, cell, -5);
}

void TMDIChild::StringGrid1MouseLeave() {
    if (!Loaded() || !InEvaluationState()) return;
    Image4or5MouseMove(nullptr, -5, -5);
}

void TMDIChild::Button6Click() {
    if (!Loaded() || !InEvaluationState()) return;
    DrawCellNumbers(Image2->Picture(), CellNuclei, GreBil[0].Width(), GreBil[0].Height());
    Image2->Changed();
}

// ---- Connections ----

void TMDIChild::ConnectResultHandlers() {
    for (TImage* img : {Image5, Image4}) {
        img->setMouseTracking(true);
        connect(img, &TImage::mouseMoved, this, [this, img](int x, int y) { Image5MouseMove(img, x, y); });
    }
    for (TUpDown* u : {UpDown9, UpDown10, UpDown11, UpDown12})
        connect(u, &TUpDown::clicked, this, [this] { UpDown9Click(); });
    for (QRadioButton* b : {RadioButton5, RadioButton6})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on) RadioButton6Click();
        });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });

    // The grid: row 0 holds the header texts and a copy of it stays fixed over the top row.
    StringGrid1->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
    StringGrid1->setWordWrap(false);
    // A compact font, and texts cut rather than elided, so that 9 columns show their headers.
    QFont gridFont = StringGrid1->font();
    gridFont.setPixelSize(10);
    StringGrid1->setFont(gridFont);
    StringGrid1->setTextElideMode(Qt::ElideNone);
    StringGrid1->setIconSize(QSize(8, 8));  // the warning mark of a refined fit that differs
    auto* header = new QTableView(StringGrid1);
    header->setObjectName(kHeaderName);
    header->setModel(StringGrid1->model());
    header->horizontalHeader()->hide();
    header->verticalHeader()->hide();
    header->setFrameShape(QFrame::NoFrame);
    header->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header->setSelectionMode(QAbstractItemView::NoSelection);
    header->setFocusPolicy(Qt::NoFocus);
    header->setEditTriggers(QAbstractItemView::NoEditTriggers);
    header->setWordWrap(false);
    header->setFont(gridFont);
    header->setTextElideMode(Qt::ElideNone);
    SetupGridColumns(StringGrid1, RadioButton6->isChecked());

    auto press = [this](QObject*, QEvent* e) {
        if (e->type() != QEvent::MouseButtonPress) return;
        pressSelected = false;
        const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
        StringGrid1MouseDown(p.x(), p.y());
    };
    header->viewport()->installEventFilter(new EventHook(header, press));
    StringGrid1->viewport()->installEventFilter(new EventHook(StringGrid1, press));
    StringGrid1->installEventFilter(new EventHook(StringGrid1, [this](QObject* o, QEvent* e) {
        if (o == StringGrid1 && e->type() == QEvent::Leave) StringGrid1MouseLeave();
    }));

    // A new current cell (click or keys) selects; a press on the current cell selects it again.
    // The highlight runs once the grid has finished handling the press, so its scrolling and row
    // selection are not undone by the press.
    auto selectLater = [this](int row, int col) {
        QMetaObject::invokeMethod(this, [this, row, col] { StringGrid1SelectCell(col, row); }, Qt::QueuedConnection);
    };
    // Changes made by the program itself run with the grid's signals blocked.
    connect(StringGrid1, &QTableWidget::currentCellChanged, this, [selectLater](int row, int col, int, int) {
        pressSelected = true;
        selectLater(row, col);
    });
    connect(StringGrid1, &QTableWidget::cellPressed, this, [selectLater](int row, int col) {
        if (pressSelected) return;
        selectLater(row, col);
    });
}
