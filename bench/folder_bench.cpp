// The folder run as a whole process on 6 synthetic movies of 512 x 512 x 120:
//   BM_Folder/1   `tarnix folder DIR --jobs 1` against six `tarnix evaluate` runs of the same movies,
//                 timed in the same iteration; counter ratio = folder / evaluations (goal <= 1.1)
//   BM_Folder/2   `tarnix folder DIR --jobs 2` against `--jobs 1`; counter speedup = jobs 1 / jobs 2
//                 (goal >= 1.8 on 2 cores), and speedup_over_serial against `--jobs 1` held to one
//                 thread (TARNIX_THREADS=1), since one evaluation already spreads its frames over the cores
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/runprocess.h"
#include "tools/moviegen/moviegen.h"

namespace {

constexpr int kMovies = 6;

const QTemporaryDir& Dir() {
    static QTemporaryDir dir(QDir::tempPath() + "/tarnix_folder_bench-XXXXXX");
    return dir;
}

// The folder of movies, made once per run.
std::string Folder() {
    static bool made = false;
    if (!made) {
        for (int i = 0; i < kMovies; ++i) {
            SyntheticSpec layout;
            layout.width = layout.height = 512;
            layout.frames = 120;
            layout.cells = 135;
            layout.seed = uint32_t(11 + i);
            QString error;
            if (!WriteSyntheticMovie(Dir().filePath(QStringLiteral("m%1.avi").arg(i)), layout, nullptr, &error)) {
                std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
                std::exit(1);
            }
        }
        made = true;
    }
    return Dir().path().toStdString();
}

// Wall time of a quiet run of the command; -1 when it failed.
double Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return RunProcess(args, env).seconds;
}

void BM_Folder(benchmark::State& state) {
    const std::string dir = Folder();
    const std::string tarnix = TARNIX_BINARY_DIR "/tarnix";
    const int jobs = int(state.range(0));
    double runTotal = 0, baseTotal = 0, serialTotal = 0;
    for (auto _ : state) {
        double base = 0;
        if (jobs == 1) {
            for (int i = 0; i < kMovies; ++i) {
                const double t = Run({tarnix, "evaluate", dir + "/m" + std::to_string(i) + ".avi"});
                if (t < 0) {
                    state.SkipWithError("tarnix evaluate failed");
                    return;
                }
                base += t;
            }
        } else {
            base = Run({tarnix, "folder", dir, "--jobs", "1"});
            const double t = Run({tarnix, "folder", dir, "--jobs", "1"}, {"TARNIX_THREADS=1"});
            if (t < 0) {
                state.SkipWithError("tarnix folder failed");
                return;
            }
            serialTotal += t;
        }
        const double run = Run({tarnix, "folder", dir, "--jobs", std::to_string(jobs)});
        if (base < 0 || run < 0) {
            state.SkipWithError("tarnix folder failed");
            return;
        }
        state.SetIterationTime(run);
        runTotal += run;
        baseTotal += base;
    }
    const double n = double(state.iterations());
    state.counters["baseline_ms"] = 1000 * baseTotal / n;
    if (jobs == 1) state.counters["ratio"] = runTotal / baseTotal;
    else {
        state.counters["speedup"] = baseTotal / runTotal;
        // Against --jobs 1 held to one thread: what the workers gain over a serial evaluation.
        state.counters["serial_ms"] = 1000 * serialTotal / n;
        state.counters["speedup_over_serial"] = serialTotal / runTotal;
    }
}

}  // namespace

BENCHMARK(BM_Folder)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK_MAIN();
