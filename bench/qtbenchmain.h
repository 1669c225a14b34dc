// Entry of the benchmarks that drive windows: a QApplication on the offscreen platform.
#pragma once

#include <QApplication>
#include <benchmark/benchmark.h>

#include "platform/hooks.h"

// The offscreen platform is set before the QApplication exists, so windows need no display.
// Headless hooks are on before any benchmark runs. The function returns 0 whatever the results.
#define TARNIX_QT_BENCHMARK_MAIN()                          \
    int main(int argc, char** argv) {                       \
        qputenv("QT_QPA_PLATFORM", "offscreen");            \
        QApplication app(argc, argv);                       \
        SetHeadlessHooks(true);                             \
        benchmark::Initialize(&argc, argv);                 \
        benchmark::RunSpecifiedBenchmarks();                \
        benchmark::Shutdown();                              \
        return 0;                                           \
    }
