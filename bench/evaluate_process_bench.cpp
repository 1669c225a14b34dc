// `tarnix evaluate` as a whole process against `ffmpeg -i MOVIE -f null -` on the same
// 512 x 512 x 200 synthetic movie (about 150 cells), with the peak memory of each.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tools/moviegen/moviegen.h"

namespace {

const QTemporaryDir& Dir() {
    static QTemporaryDir dir(QDir::tempPath() + "/tarnix_process_bench-XXXXXX");
    return dir;
}

const std::string& MoviePath() {
    static const std::string path = [] {
        const QString p = Dir().filePath("bench.avi");
        QString error;
        if (!WriteSyntheticMovie(p, SyntheticSpec{}, nullptr, &error)) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            std::exit(1);
        }
        return p.toStdString();
    }();
    return path;
}

// Runs the command quietly; returns its peak resident memory in bytes, or -1 when it failed.
double Run(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss * 1024.0;
}

void RunBench(benchmark::State& state, const std::vector<std::string>& args) {
    double peak = 0;
    for (auto _ : state) {
        const double p = Run(args);
        if (p < 0) {
            state.SkipWithError("the command failed");
            return;
        }
        peak = std::max(peak, p);
    }
    state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
}

void BM_TarnixEvaluate(benchmark::State& state) {
    RunBench(state, {TARNIX_BINARY_DIR "/tarnix", "evaluate", MoviePath(), "--out-dir", Dir().path().toStdString()});
}

void BM_FfmpegDecode(benchmark::State& state) {
    RunBench(state, {"ffmpeg", "-v", "quiet", "-i", MoviePath(), "-f", "null", "-"});
}

}  // namespace

BENCHMARK(BM_FfmpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TarnixEvaluate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
