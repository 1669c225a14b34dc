// Writing the result file of 150 cells x 200 frames, against a plain write of the same number of
// bytes (memcpy into a buffer + one fwrite) measured in the same run. Counter "ratio" = result
// file time / baseline time. The one-movie workbook of that file (read back, laid out, written as
// .xlsx) is measured against writing the result file itself.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "report/resultfile.h"
#include "report/spreadsheet.h"

namespace {

constexpr int kCells = 150;
constexpr int kFrames = 200;

// A rise around frame 60 and a slow fall after frame 110, scaled per cell.
int64_t Trace(int k, int64_t base, int64_t amp) {
    const double up = 1.0 / (1.0 + std::pow(10.0, (60.0 - k) * 0.15));
    const double down = k > 110 ? 1.0 - 0.5 / (1.0 + std::pow(10.0, (150.0 - k) * 0.08)) : 1.0;
    return base + int64_t(amp * up * down + 0.5);
}

ResultFileInput Fixture() {
    ResultFileInput in;
    in.caption = QStringLiteral("/nonexistent-tarnix/bench.avi");
    in.N = kFrames;
    in.ud1 = 1;
    in.ud2 = kFrames;
    in.w = 512;
    in.h = 512;
    in.x = 10;
    in.evaluationDate = QDate(2024, 3, 7);
    in.BlueCounts.assign(kFrames, kCells);
    in.RedCounts.assign(kFrames, 3);
    in.YellowCounts.assign(kFrames, 12);
    in.EvalNucArea = kCells * 150;
    in.TotalGreen.resize(kFrames);
    in.NucGreen.resize(kFrames);
    for (int i = 0; i < kCells; ++i) {
        nf c;
        c.orinum = i;
        c.FPF.resize(kFrames);
        for (int k = 0; k < kFrames; ++k) c.FPF[k] = Trace(k, 20 + i % 30, 60 + i % 100);
        c.esl = ExtSD{20 + i % 30, 80 + i % 100, 60, 0.15 + i * 0.001, 61, 40 + i % 20, 150, 0.08, 1.0};
        in.CellData.push_back(std::move(c));
    }
    for (int k = 0; k < kFrames; ++k) {
        in.TotalGreen[k] = Trace(k, 512 * 512 * 15, 512 * 512 * 20);
        in.NucGreen[k] = Trace(k, in.EvalNucArea * 25, in.EvalNucArea * 70);
    }
    return in;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The baseline: copy the bytes into a buffer and write them with one fwrite.
void PlainWrite(const QByteArray& source, std::vector<char>& buffer, const QByteArray& path) {
    std::memcpy(buffer.data(), source.constData(), size_t(source.size()));
    FILE* f = std::fopen(path.constData(), "wb");
    if (!f) return;
    std::fwrite(buffer.data(), 1, buffer.size(), f);
    std::fclose(f);
}

void BM_WriteResultFile(benchmark::State& state) {
    QTemporaryDir dir;
    const ResultFileInput in = Fixture();
    const QString path = dir.filePath(QStringLiteral("Tarnix_bench.csv"));
    const QByteArray plainPath = QFile::encodeName(dir.filePath(QStringLiteral("plain.bin")));
    const QByteArray text = ResultFileText(in);
    std::vector<char> buffer(size_t(text.size()));
    double tWrite = 0, tPlain = 0;
    AOI sums;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!WriteResultFile(path, in, sums, nullptr)) state.SkipWithError("write failed");
        const auto t1 = Clock::now();
        PlainWrite(text, buffer, plainPath);
        const auto t2 = Clock::now();
        tWrite += Seconds(t0, t1);
        tPlain += Seconds(t1, t2);
        benchmark::DoNotOptimize(sums.data());
    }
    state.counters["bytes"] = double(text.size());
    state.counters["plain_ms"] = 1000.0 * tPlain / double(state.iterations());
    state.counters["write_ms"] = 1000.0 * tWrite / double(state.iterations());
    state.counters["ratio"] = tPlain > 0 ? tWrite / tPlain : 0;
}
BENCHMARK(BM_WriteResultFile)->Unit(benchmark::kMillisecond);

// The text alone (formatting and the two trace fits), against a memcpy of its bytes.
void BM_ResultFileText(benchmark::State& state) {
    const ResultFileInput in = Fixture();
    const QByteArray reference = ResultFileText(in);
    std::vector<char> buffer(size_t(reference.size()));
    double tText = 0, tCopy = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        QByteArray text = ResultFileText(in);
        benchmark::DoNotOptimize(text.data());
        const auto t1 = Clock::now();
        std::memcpy(buffer.data(), reference.constData(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        tText += Seconds(t0, t1);
        tCopy += Seconds(t1, t2);
    }
    state.counters["memcpy_us"] = 1e6 * tCopy / double(state.iterations());
    state.counters["ratio"] = tCopy > 0 ? tText / tCopy : 0;
}
BENCHMARK(BM_ResultFileText)->Unit(benchmark::kMillisecond);

// The one-movie workbook of the file: read back, one sheet laid out and coloured, written as .xlsx;
// against writing the result file in the same run. Counter "ratio" = workbook / result file.
void BM_OneMovieWorkbook(benchmark::State& state) {
    QTemporaryDir dir;
    const ResultFileInput in = Fixture();
    const QString path = dir.filePath(QStringLiteral("Tarnix_bench.csv"));
    AOI sums;
    if (!WriteResultFile(path, in, sums, nullptr)) state.SkipWithError("write failed");
    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    double tBook = 0, tFile = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!WriteResultFile(path, in, sums, nullptr)) state.SkipWithError("write failed");
        const auto t1 = Clock::now();
        QString error;
        if (!WriteOneMovieWorkbook(path, QStringLiteral("bench"), table, row, &error))
            state.SkipWithError(error.toUtf8().constData());
        const auto t2 = Clock::now();
        tFile += Seconds(t0, t1);
        tBook += Seconds(t1, t2);
    }
    state.counters["cells"] = double(table.size()) * double(table.empty() ? 0 : table[76].size());
    state.counters["result_ms"] = 1000.0 * tFile / double(state.iterations());
    state.counters["workbook_ms"] = 1000.0 * tBook / double(state.iterations());
    state.counters["ratio"] = tFile > 0 ? tBook / tFile : 0;
}
BENCHMARK(BM_OneMovieWorkbook)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
