// Text form of the per-window stores: the swapped shared values saved as lines, integers in
// decimal, reals with 15 significant digits and the user's decimal separator.
#pragma once

#include <QStringList>
#include <stdexcept>
#include <vector>

#include "core/types.h"

// A store line that is not a valid number.
class StoreConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QString RealToStoreText(double v);
double StoreTextToReal(const QString& s);     // throws StoreConversionError
int64_t StoreTextToInt(const QString& s);      // throws StoreConversionError

// Colour text: a standard colour name ("clRed") where one exists, else "$" and eight hex digits.
QString ColorToString(TColor c);
TColor StringToColor(const QString& s);       // throws StoreConversionError

// Each Save* empties the store and writes the count line first; an empty array gives "0".
void SaveCellData(const nfa& v, QStringList& store);
void SaveNuclei(const AON& v, QStringList& store);
void SaveColours(const ca& v, QStringList& store);
void SaveIntegers(const std::vector<int32_t>& v, QStringList& store);
void SaveIntegers(const AOI& v, QStringList& store);

// Each Load* reads only when the store has a line and its count is greater than 0: then the array
// is emptied, resized and filled. Otherwise the array keeps its value. Throws StoreConversionError.
void LoadCellData(const QStringList& store, nfa& v);
void LoadNuclei(const QStringList& store, AON& v);
void LoadColours(const QStringList& store, ca& v);
void LoadIntegers(const QStringList& store, std::vector<int32_t>& v);
void LoadIntegers(const QStringList& store, AOI& v);
