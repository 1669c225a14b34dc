// Shared record types of the analysis: nuclei, fits, cells and the array aliases.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <QString>

using TColor = int32_t;  // $00BBGGRR

constexpr TColor clBlueClass = 0xFF0000;    // accepted nucleus
constexpr TColor clRedClass = 0x0000FF;     // saturated nucleus
constexpr TColor clYellowClass = 0x00FFFF;  // nucleus of wrong size
constexpr TColor clGreenBar = 0x008000;     // colour of the green display's bar

// One nucleus or cell: its class colour and its pixel positions in the order they were reached.
struct nucdata {
    int32_t kleur = 0;
    std::vector<uint32_t> index;
};
using AON = std::vector<nucdata>;

// Rising sigmoid y(x) = bottom + (top - bottom) / (1 + 10^((EC50 - x) * HillSlope)), x = frame - 1.
struct slopedata {
    int32_t bottom = 0;
    int32_t top = 0;
    int32_t EC50 = 0;
    double HillSlope = 0;
    double Diff = 0;
};

// Double sigmoid: the rising half of slopedata and the falling half after the top.
struct ExtSD {
    int32_t Upbottom = 0;
    int32_t top = 0;
    int32_t UpEC50 = 0;
    double UpHillSlope = 0;
    int32_t Border = 0;
    int32_t Downbottom = 0;
    int32_t DownEC50 = 0;
    double DownHillSlope = 0;
    double Diff = 0;
};

using AOI = std::vector<int64_t>;
using ca = std::vector<TColor>;
using aos = std::vector<QString>;
using aor = std::vector<double>;

// One evaluated cell.
struct nf {
    int32_t orinum = 0;
    AOI FPF;  // mean green per frame of the movie, index = frame - 1
    slopedata sl;
    ExtSD esl;
};
using nfa = std::vector<nf>;

// Transfer table: entries 0..255 map a channel value to a display value, entry 256 is 255.
using tt = std::array<int32_t, 257>;

// trunc(x + 0.5): truncation toward zero after adding one half (r(-1.5) = -1, r(2.5) = 3).
inline int64_t RoundTrunc(long double x) { return static_cast<int64_t>(x + 0.5L); }

// Running sum of 64-bit floats: each addition in extended precision, stored as double.
inline void AddExtended(double& sum, long double term) { sum = static_cast<double>(sum + term); }
