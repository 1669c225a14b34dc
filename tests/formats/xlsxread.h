// Reads a written .xlsx back as a spreadsheet program sees it: unpacked with the unzip command, its
// XML parts parsed for sheet order, cells (values, cached formula values), fills, font colours and
// column widths.
#pragma once

#include <QProcess>
#include <QXmlStreamReader>
#include <map>
#include <string>
#include <vector>

struct XlsxCellRead {
    QString type;     // "s" shared string, "" number, "str" ...
    QString value;    // <v>: the number, the cached formula value, or the string index
    QString formula;  // <f>, without "="
    int style = 0;
};

struct XlsxSheetRead {
    QString name;
    std::map<QString, XlsxCellRead> cells;  // by reference, "A1"
    std::map<int, double> widths;           // column (1-based) -> width
    bool selected = false;
};

struct XlsxRead {
    std::vector<XlsxSheetRead> sheets;
    int activeTab = 0;
    std::vector<QString> strings;
    std::vector<QString> fillRgb, fontRgb;  // per cell style: "FFRRGGBB" or ""

    const XlsxCellRead* Cell(int sheet, const QString& ref) const {
        const auto& c = sheets[size_t(sheet)].cells;
        auto it = c.find(ref);
        return it == c.end() ? nullptr : &it->second;
    }
    // What the cell shows: its text, number or cached value ("" when absent).
    QString Shown(int sheet, const QString& ref) const {
        const XlsxCellRead* c = Cell(sheet, ref);
        if (!c) return QString();
        if (c->type == u"s") return strings.at(size_t(c->value.toInt()));
        return c->value;
    }
    QString Fill(int sheet, const QString& ref) const {
        const XlsxCellRead* c = Cell(sheet, ref);
        return c && size_t(c->style) < fillRgb.size() ? fillRgb[size_t(c->style)] : QString();
    }
    QString Font(int sheet, const QString& ref) const {
        const XlsxCellRead* c = Cell(sheet, ref);
        return c && size_t(c->style) < fontRgb.size() ? fontRgb[size_t(c->style)] : QString();
    }
};

inline QByteArray UnzipPart(const QString& file, const QString& part) {
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), file, part});
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

inline bool ReadXlsx(const QString& file, XlsxRead& out) {
    out = XlsxRead{};
    // Workbook: sheet names in order and the active tab.
    {
        QXmlStreamReader x(UnzipPart(file, QStringLiteral("xl/workbook.xml")));
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"sheet")
                out.sheets.push_back({x.attributes().value(QStringLiteral("name")).toString(), {}, {}, false});
            if (x.isStartElement() && x.name() == u"workbookView" && x.attributes().hasAttribute(QStringLiteral("activeTab")))
                out.activeTab = x.attributes().value(QStringLiteral("activeTab")).toInt();
        }
        if (out.sheets.empty()) return false;
    }
    // Shared strings: the text of each <si>.
    {
        QXmlStreamReader x(UnzipPart(file, QStringLiteral("xl/sharedStrings.xml")));
        QString current;
        bool in = false;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"si") {
                in = true;
                current.clear();
            } else if (x.isStartElement() && x.name() == u"t" && in) {
                current += x.readElementText();
            } else if (x.isEndElement() && x.name() == u"si") {
                out.strings.push_back(current);
                in = false;
            }
        }
    }
    // Styles: fill and font colour of each cell format.
    {
        QXmlStreamReader x(UnzipPart(file, QStringLiteral("xl/styles.xml")));
        std::vector<QString> fonts, fills;
        QString section;
        while (!x.atEnd()) {
            x.readNext();
            if (!x.isStartElement()) continue;
            const auto n = x.name();
            if (n == u"fonts" || n == u"fills" || n == u"cellXfs" || n == u"cellStyleXfs") section = n.toString();
            else if (section == u"fonts" && n == u"font") fonts.emplace_back();
            else if (section == u"fonts" && n == u"color") fonts.back() = x.attributes().value(QStringLiteral("rgb")).toString();
            else if (section == u"fills" && n == u"fill") fills.emplace_back();
            else if (section == u"fills" && n == u"fgColor") fills.back() = x.attributes().value(QStringLiteral("rgb")).toString();
            else if (section == u"cellXfs" && n == u"xf") {
                const int font = x.attributes().value(QStringLiteral("fontId")).toInt();
                const int fill = x.attributes().value(QStringLiteral("fillId")).toInt();
                out.fontRgb.push_back(size_t(font) < fonts.size() ? fonts[size_t(font)] : QString());
                out.fillRgb.push_back(size_t(fill) < fills.size() ? fills[size_t(fill)] : QString());
            }
        }
    }
    // Sheets, in workbook order.
    for (size_t i = 0; i < out.sheets.size(); ++i) {
        QXmlStreamReader x(UnzipPart(file, QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1)));
        XlsxSheetRead& s = out.sheets[i];
        XlsxCellRead* cell = nullptr;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement()) {
                const auto a = x.attributes();
                if (x.name() == u"sheetView") s.selected = a.value(QStringLiteral("tabSelected")) == u"1";
                else if (x.name() == u"col")
                    for (int c = a.value(QStringLiteral("min")).toInt(); c <= a.value(QStringLiteral("max")).toInt(); ++c)
                        s.widths[c] = a.value(QStringLiteral("width")).toDouble();
                else if (x.name() == u"c") {
                    cell = &s.cells[a.value(QStringLiteral("r")).toString()];
                    cell->type = a.value(QStringLiteral("t")).toString();
                    cell->style = a.value(QStringLiteral("s")).toInt();
                } else if (x.name() == u"v" && cell) cell->value = x.readElementText();
                else if (x.name() == u"f" && cell) cell->formula = x.readElementText();
            }
        }
    }
    return true;
}

// Every cell of every sheet as "kind|shown|formula|fill|font" by "sheet!ref", to compare two
// workbooks; the movie sheets' "Date of Evaluation" (B7, the day of writing) is left out.
inline std::map<QString, QString> WorkbookCells(const QString& book) {
    XlsxRead x;
    std::map<QString, QString> all;
    if (!ReadXlsx(book, x)) {
        all[QStringLiteral("<unreadable>")] = book;
        return all;
    }
    for (size_t s = 0; s < x.sheets.size(); ++s)
        for (const auto& [ref, c] : x.sheets[s].cells) {
            if (ref == u"B7" && x.Shown(int(s), QStringLiteral("A7")) == u"Date of Evaluation:") continue;
            all[x.sheets[s].name + u'!' + ref] = c.type + u'|' + x.Shown(int(s), ref) + u'|' + c.formula + u'|' +
                                                 x.Fill(int(s), ref) + u'|' + x.Font(int(s), ref);
        }
    return all;
}

// The cells in which two workbooks read by WorkbookCells differ, one "sheet!ref: a <> b" line each
// ("" when they agree), to show in a failed comparison.
inline std::string WorkbookDifference(const std::map<QString, QString>& a, const std::map<QString, QString>& b) {
    QString text;
    auto note = [&](const QString& ref, const QString& x, const QString& y) { text += ref + ": " + x + " <> " + y + "\n"; };
    for (const auto& [ref, v] : a) {
        const auto it = b.find(ref);
        if (it == b.end()) note(ref, v, "(none)");
        else if (it->second != v) note(ref, v, it->second);
    }
    for (const auto& [ref, v] : b)
        if (!a.count(ref)) note(ref, "(none)", v);
    return text.toStdString();
}
