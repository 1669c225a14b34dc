/*
 * Converts the per-window arrays to lines of text and back. Every store starts with a count line,
 * followed by each element's fields in a fixed order; each Load* reads them back through a Reader
 * in the order its Save* wrote them. A missing line or a bad number throws StoreConversionError.
 * Integers are plain decimal, reals go through the user's locale without group separators, and
 * colours are a standard name or "$" with hex digits.
 */
#include "analysis/statestore.h"

#include <QLocale>
#include <array>
#include <utility>

namespace {
// The locale is built anew for each conversion from the default locale, so writing and reading use
// the same decimal separator. RejectGroupSeparator makes a number written with thousands
// separators fail to read.
QLocale StoreLocale() {
    QLocale l;
    l.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return l;
}

// Integers bypass the locale: QString::number and toLongLong both use plain digits and an optional
// minus sign.
QString Int(int64_t v) { return QString::number(v); }

// Reads the store line by line; a missing line or a bad number is a conversion error.
class Reader {
public:
    explicit Reader(const QStringList& s) : s_(s) {}
    const QString& Line() {
        // Running out of lines throws the message an empty integer line would, so a cut store
        // reads as a bad number. i_ advances only when a line is returned.
        if (i_ >= s_.size()) throw StoreConversionError("'' is not a valid integer value");
        return s_[i_++];
    }
    int64_t Integer() { return StoreTextToInt(Line()); }
    double Real() { return StoreTextToReal(Line()); }

private:
    const QStringList& s_;
    qsizetype i_ = 0;
};

// Count line of a store, or 0 when the store should be left alone.
int64_t StoreCount(const QStringList& store) {
    // An empty store counts as 0, so a Load* leaves its array untouched; a first line that is not
    // a number throws.
    if (store.isEmpty()) return 0;
    return StoreTextToInt(store.first());
}

// Value and name pairs are searched front to back by both conversions, and the first match wins.
const std::array<std::pair<TColor, const char*>, 20> kColourNames = {{
    {0x000000, "clBlack"},   {0x000080, "clMaroon"},    {0x008000, "clGreen"},   {0x008080, "clOlive"},
    {0x800000, "clNavy"},    {0x800080, "clPurple"},    {0x808000, "clTeal"},    {0x808080, "clGray"},
    {0xC0C0C0, "clSilver"},  {0x0000FF, "clRed"},       {0x00FF00, "clLime"},    {0x00FFFF, "clYellow"},
    {0xFF0000, "clBlue"},    {0xFF00FF, "clFuchsia"},   {0xFFFF00, "clAqua"},    {0xFFFFFF, "clWhite"},
    {0xC0DCC0, "clMoneyGreen"}, {0xF0CAA6, "clSkyBlue"}, {0xF0FBFF, "clCream"},  {0xA4A0A0, "clMedGray"},
}};
}  // namespace

// Writes 15 significant digits in 'g' form: 0.1 is written "0.1", or "0,1" where the locale's
// decimal separator is a comma.
QString RealToStoreText(double v) { return StoreLocale().toString(v, 'g', 15); }

double StoreTextToReal(const QString& s) {
    bool ok = false;
    const double v = StoreLocale().toDouble(s.trimmed(), &ok);
    if (!ok) throw StoreConversionError(("'" + s + "' is not a valid floating point value").toStdString());
    return v;
}

int64_t StoreTextToInt(const QString& s) {
    bool ok = false;
    // Parses in base 10 after trimming; a value outside the 64-bit range makes ok false and
    // throws.
    const qlonglong v = s.trimmed().toLongLong(&ok);
    if (!ok) throw StoreConversionError(("'" + s + "' is not a valid integer value").toStdString());
    return v;
}

QString ColorToString(TColor c) {
    for (const auto& [value, name] : kColourNames)
        if (value == c) return QString::fromLatin1(name);
    // Without a name the colour becomes "$" and eight upper-case hex digits, so 0x123456 becomes
    // "$00123456".
    return QStringLiteral("$%1").arg(static_cast<uint32_t>(c), 8, 16, QLatin1Char('0')).toUpper();
}

TColor StringToColor(const QString& s) {
    // Names match without regard to case. Otherwise a leading "$" starts hex digits, and anything
    // else is read as a decimal int.
    for (const auto& [value, name] : kColourNames)
        if (s.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return value;
    bool ok = false;
    TColor v = 0;
    if (s.startsWith('$'))
        v = static_cast<TColor>(s.mid(1).toUInt(&ok, 16));
    else
        v = static_cast<TColor>(s.toInt(&ok));
    if (!ok) throw StoreConversionError(("'" + s + "' is not a valid colour").toStdString());
    return v;
}

void SaveCellData(const nfa& v, QStringList& store) {
    store.clear();
    // Per cell the order is orinum, the FPF length and entries, the five sl fields, then the nine
    // esl fields. LoadCellData must read them in exactly this order.
    store << Int(static_cast<int64_t>(v.size()));
    for (const nf& c : v) {
        store << Int(c.orinum) << Int(static_cast<int64_t>(c.FPF.size()));
        for (int64_t x : c.FPF) store << Int(x);
        store << Int(c.sl.bottom) << Int(c.sl.top) << Int(c.sl.EC50) << RealToStoreText(c.sl.HillSlope)
              << RealToStoreText(c.sl.Diff);
        store << Int(c.esl.Upbottom) << Int(c.esl.top) << Int(c.esl.UpEC50) << RealToStoreText(c.esl.UpHillSlope)
              << Int(c.esl.Border) << Int(c.esl.Downbottom) << Int(c.esl.DownEC50)
              << RealToStoreText(c.esl.DownHillSlope) << RealToStoreText(c.esl.Diff);
    }
}

void SaveNuclei(const AON& v, QStringList& store) {
    store.clear();
    store << Int(static_cast<int64_t>(v.size()));
    for (const nucdata& n : v) {
        const uint32_t k = static_cast<uint32_t>(n.kleur);
        // Always uses the "$" form with 00 as the top byte, even for a named colour: 0x0A0B0C
        // gives "$000A0B0C", which StringToColor reads back as hex.
        store << QStringLiteral("$00%1%2%3")
                     .arg((k >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
                     .arg((k >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                     .arg(k & 0xFF, 2, 16, QLatin1Char('0'))
                     .toUpper();
        store << Int(static_cast<int64_t>(n.index.size()));
        for (uint32_t p : n.index) store << Int(p);
    }
}

void SaveColours(const ca& v, QStringList& store) {
    store.clear();
    store << Int(static_cast<int64_t>(v.size()));
    for (TColor c : v) store << ColorToString(c);
}

// Widens the values to AOI and shares its writer, so both integer stores produce the same text.
void SaveIntegers(const std::vector<int32_t>& v, QStringList& store) { SaveIntegers(AOI(v.begin(), v.end()), store); }

void SaveIntegers(const AOI& v, QStringList& store) {
    store.clear();
    store << Int(static_cast<int64_t>(v.size()));
    for (int64_t x : v) store << Int(x);
}

namespace {
// Reads a store whose count line is greater than 0: the array is emptied, resized to the count
// and each element read in turn.
template <typename T, typename ReadOne>
void LoadArray(const QStringList& store, std::vector<T>& v, ReadOne readOne) {
    // The count line is parsed here and skipped by r.Line() below. After clear and resize every
    // element is default-constructed. If a later line throws, the elements read so far keep their
    // values and the rest stay default.
    const int64_t count = StoreCount(store);
    if (count <= 0) return;
    Reader r(store);
    r.Line();
    v.clear();
    v.resize(static_cast<size_t>(count));
    for (T& x : v) readOne(r, x);
}
}  // namespace

void LoadCellData(const QStringList& store, nfa& v) {
    LoadArray(store, v, [](Reader& r, nf& c) {
        c.orinum = static_cast<int32_t>(r.Integer());
        const int64_t len = r.Integer();
        // A negative length gives an empty FPF, and reading goes on with the next field.
        c.FPF.assign(static_cast<size_t>(std::max<int64_t>(len, 0)), 0);
        for (int64_t& x : c.FPF) x = r.Integer();
        c.sl.bottom = static_cast<int32_t>(r.Integer());
        c.sl.top = static_cast<int32_t>(r.Integer());
        c.sl.EC50 = static_cast<int32_t>(r.Integer());
        c.sl.HillSlope = r.Real();
        c.sl.Diff = r.Real();
        c.esl.Upbottom = static_cast<int32_t>(r.Integer());
        c.esl.top = static_cast<int32_t>(r.Integer());
        c.esl.UpEC50 = static_cast<int32_t>(r.Integer());
        c.esl.UpHillSlope = r.Real();
        c.esl.Border = static_cast<int32_t>(r.Integer());
        c.esl.Downbottom = static_cast<int32_t>(r.Integer());
        c.esl.DownEC50 = static_cast<int32_t>(r.Integer());
        c.esl.DownHillSlope = r.Real();
        c.esl.Diff = r.Real();
    });
}

void LoadNuclei(const QStringList& store, AON& v) {
    LoadArray(store, v, [](Reader& r, nucdata& n) {
        n.kleur = StringToColor(r.Line());
        const int64_t len = r.Integer();
        n.index.assign(static_cast<size_t>(std::max<int64_t>(len, 0)), 0);
        for (uint32_t& p : n.index) p = static_cast<uint32_t>(r.Integer());
    });
}

void LoadColours(const QStringList& store, ca& v) {
    LoadArray(store, v, [](Reader& r, TColor& c) { c = StringToColor(r.Line()); });
}

void LoadIntegers(const QStringList& store, std::vector<int32_t>& v) {
    LoadArray(store, v, [](Reader& r, int32_t& x) { x = static_cast<int32_t>(r.Integer()); });
}

void LoadIntegers(const QStringList& store, AOI& v) {
    LoadArray(store, v, [](Reader& r, int64_t& x) { x = r.Integer(); });
}
