#include "evaluation/grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// printf's decimal separator follows the C locale, which the program takes from the environment
// (a comma in many labs); the digits here always use ".".
void PointAsSeparator(char* text) {
    for (char* c = text; *c; ++c)
        if (!(*c >= '0' && *c <= '9') && !(*c >= 'A' && *c <= 'Z') && !(*c >= 'a' && *c <= 'z') && *c != '+' &&
            *c != '-')
            *c = '.';
}

// Exact decimal digits of |value| (long doubles have finite expansions): integer part and
// fraction part, no sign.
void DecimalDigits(long double value, std::string& intPart, std::string& fracPart) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%.90Lf", std::fabs(value));
    PointAsSeparator(buf);
    const std::string s(buf);
    const size_t dot = s.find('.');
    intPart = s.substr(0, dot);
    fracPart = dot == std::string::npos ? std::string() : s.substr(dot + 1);
}

// Adds one to the decimal number held in digits (most significant first); may grow by a digit.
void Increment(std::string& digits) {
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

QString WithSeparator(const std::string& s, const QLocale& locale) {
    QString out = QString::fromStdString(s);
    out.replace(QLatin1Char('.'), locale.decimalPoint());
    return out;
}

}  // namespace

QStringList GridHeader(bool doubleShape) {
    if (doubleShape)
        return {"#", "Base", "EC50up", "Top", "EC50dwn", "Relax", "Delta", "Delta/F0", "F1/F0"};
    return {"#", "Base", "EC50", "Top", "Delta", "Delta/F0", "F1/F0"};
}

QString FormatRatio(long double value, const QLocale& locale) {
    if (std::isnan(value)) return QString();
    const bool negative = value < 0;
    if (std::isinf(value) || std::fabs(value) >= 1e30L) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2LE", value);
        PointAsSeparator(buf);
        return WithSeparator(buf, locale);
    }
    std::string ip, fp;
    DecimalDigits(value, ip, fp);

    // Position of the first significant digit: value = d.ddd x 10^e10.
    int e10;
    if (ip != "0") {
        e10 = static_cast<int>(ip.size()) - 1;
    } else {
        const size_t nz = fp.find_first_not_of('0');
        if (nz == std::string::npos) return WithSeparator("0.00", locale);
        e10 = -static_cast<int>(nz) - 1;
    }
    // The last kept digit stands for 10^p: 3 significant digits, at most 2 decimals.
    const int p = std::max(e10 - 2, -2);
    const std::string all = ip + fp;  // digit k stands for 10^(ip.size() - 1 - k)
    const int keepCount = static_cast<int>(ip.size()) - p;  // digits down to 10^p
    std::string kept = all.substr(0, static_cast<size_t>(keepCount));
    const char next = static_cast<size_t>(keepCount) < all.size() ? all[keepCount] : '0';
    if (next >= '5') Increment(kept);
    // kept now holds the rounded value in units of 10^p.
    kept.erase(0, std::min(kept.find_first_not_of('0'), kept.size()));
    if (kept.empty()) return WithSeparator("0.00", locale);

    const int digits = static_cast<int>(kept.size());
    const int intDigits = digits + p;  // integer digits of the rounded value (p <= 0 here or e10 >= 2)
    std::string out;
    if (intDigits > 3) {
        // Mantissa of 3 significant digits and a signed exponent of at least 2 digits.
        const std::string m = kept.substr(0, 3);
        const int exponent = intDigits - 1;
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "E+%02d", exponent);
        out = m.substr(0, 1) + "." + m.substr(1, 2) + ebuf;
    } else {
        // Fixed notation with exactly 2 decimals.
        std::string units = kept;  // in units of 10^p, p in -2 .. 0
        units.append(static_cast<size_t>(p + 2), '0');  // now in units of 10^-2
        if (units.size() < 3) units.insert(0, 3 - units.size(), '0');
        out = units.substr(0, units.size() - 2) + "." + units.substr(units.size() - 2);
    }
    if (negative) out.insert(0, "-");
    return WithSeparator(out, locale);
}

QString DeltaRatioText(int32_t base, int32_t top, const QLocale& locale) {
    if (base == 0) return QString();
    return FormatRatio((static_cast<long double>(top) - base) / base, locale);
}

QString TopRatioText(int32_t base, int32_t top, const QLocale& locale) {
    if (base == 0) return QString();
    return FormatRatio(static_cast<long double>(top) / base, locale);
}

QStringList CellRowTexts(int j, const nf& cell, bool doubleShape, const QLocale& locale) {
    auto num = [](int64_t v) { return QString::number(v); };
    if (doubleShape) {
        const ExtSD& e = cell.esl;
        return {num(j),
                num(e.Upbottom),
                num(e.UpEC50),
                num(e.top),
                num(e.DownEC50),
                num(e.Downbottom),
                num(int64_t{e.top} - e.Upbottom),
                DeltaRatioText(e.Upbottom, e.top, locale),
                TopRatioText(e.Upbottom, e.top, locale)};
    }
    const slopedata& s = cell.sl;
    return {num(j),
            num(s.bottom),
            num(s.EC50),
            num(s.top),
            num(int64_t{s.top} - s.bottom),
            DeltaRatioText(s.bottom, s.top, locale),
            TopRatioText(s.bottom, s.top, locale)};
}

double GridNumber(const QString& text, const QLocale& locale) {
    const QString t = text.trimmed();
    bool ok = false;
    double v = locale.toDouble(t, &ok);
    if (ok) return v;
    QString plain = t;
    plain.replace(locale.decimalPoint(), QStringLiteral("."));
    plain.replace(QChar(0x2212), QLatin1Char('-'));
    v = QLocale::c().toDouble(plain, &ok);
    return ok ? v : -std::numeric_limits<double>::infinity();
}

void SortRowsByColumn(std::vector<QStringList>& rows, int col, const QLocale& locale) {
    std::vector<double> keys(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        keys[i] = col >= 0 && col < rows[i].size() ? GridNumber(rows[i][col], locale)
                                                   : -std::numeric_limits<double>::infinity();
    size_t last = rows.size();  // rows [0, last) still take part
    bool swapped = true;
    while (swapped && last > 1) {
        swapped = false;
        for (size_t i = 0; i + 1 < last; ++i)
            if (keys[i + 1] < keys[i]) {
                std::swap(keys[i], keys[i + 1]);
                std::swap(rows[i], rows[i + 1]);
                swapped = true;
            }
        --last;
    }
}

void ReverseRows(std::vector<QStringList>& rows) { std::reverse(rows.begin(), rows.end()); }

QString RefinedFitText(const RefinedFit& fit, const QLocale& locale) {
    const auto half = [&](const char* name, double ec50, const std::optional<double>& se, double slope) {
        QString line = QStringLiteral("%1: %2").arg(QLatin1String(name), locale.toString(ec50, 'f', 2));
        line += se ? QStringLiteral(" \u00B1 %1").arg(locale.toString(2 * *se, 'f', 2))
                   : QStringLiteral(" (interval not determined)");
        return line + QStringLiteral(", slope %1").arg(locale.toString(slope, 'f', 2));
    };
    QString text = fit.doubleModel ? QStringLiteral("Refined double sigmoid") : QStringLiteral("Refined single sigmoid");
    text += u'\n' + half("EC50 up", fit.EC50up, fit.EC50upSE, fit.Slopeup);
    if (fit.doubleModel) text += u'\n' + half("EC50 down", fit.EC50down, fit.EC50downSE, fit.Slopedown);
    if (fit.Differs) text += QStringLiteral("\nDiffers from the grid's EC50 by more than 1 frame");
    return text;
}

QString RefinedFitsSummary(const std::vector<RefinedFit>& fits) {
    const auto differ = std::count_if(fits.begin(), fits.end(), [](const RefinedFit& f) { return f.Differs; });
    return QStringLiteral("Refined fits: %1 of %2 cells %3 from the grid's EC50 by more than 1 frame")
        .arg(differ)
        .arg(fits.size())
        .arg(differ == 1 ? QStringLiteral("differs") : QStringLiteral("differ"));
}
