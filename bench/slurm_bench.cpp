// The folder run on Slurm, on the tests' private single-node cluster (needs root; Slurm and munge
// installed by scripts/setup.sh):
//   BM_SlurmFolder/K   `tarnix folder DIR --slurm --wait --movies-per-task K` on 6 synthetic movies of
//                      512 x 512 x 120 against `tarnix folder DIR --jobs 2` in the same iteration;
//                      counters: overhead_per_movie_ms = (slurm - jobs 2) / 6, ratio = slurm / jobs 2
//   BM_SlurmSubmit     from the command to both jobs submitted for a folder of 1,000 tiny movies (the
//                      jobs held and cancelled right away); counters: peak memory against 100 movies
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/runprocess.h"
#include "tests/app/slurmcluster.h"
#include "tools/moviegen/moviegen.h"

namespace {

SlurmCluster* cluster = nullptr;
const std::string kTarnix = TARNIX_BINARY_DIR "/tarnix";

std::vector<std::string> SlurmEnv() { return {"SLURM_CONF=" + cluster->ConfFile().toStdString()}; }

void Movie(const QString& path, int size, int frames, int cells, uint32_t seed) {
    SyntheticSpec layout;
    layout.width = layout.height = size;
    layout.frames = frames;
    layout.cells = cells;
    layout.seed = seed;
    if (cells < 10) layout.saturatedNuclei = layout.tooSmallNuclei = layout.tooLargeNuclei = 0;
    QString error;
    if (!WriteSyntheticMovie(path, layout, nullptr, &error)) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        std::exit(1);
    }
}

const QTemporaryDir& Dir() {
    static QTemporaryDir dir(QDir::tempPath() + "/tarnix_slurm_bench-XXXXXX");
    return dir;
}

std::string SixMovies() {
    static bool made = false;
    const QString folder = Dir().filePath("six");
    if (!made) {
        QDir().mkpath(folder);
        for (int i = 0; i < 6; ++i) Movie(folder + QStringLiteral("/m%1.avi").arg(i), 512, 120, 135, uint32_t(11 + i));
        made = true;
    }
    return folder.toStdString();
}

// A folder of n copies of one tiny movie.
std::string TinyMovies(int n) {
    const QString folder = Dir().filePath(QStringLiteral("tiny%1").arg(n));
    if (!QDir(folder).exists()) {
        QDir().mkpath(folder);
        Movie(folder + "/m0.avi", 32, 4, 1, 3);
        for (int i = 1; i < n; ++i) QFile::copy(folder + "/m0.avi", folder + QStringLiteral("/m%1.avi").arg(i));
    }
    return folder.toStdString();
}

// Cancels every job of the cluster and removes the job folders of dir.
void Clean(const std::string& dir) {
    QStringList jobs;
    for (const QByteArray& id : cluster->Run("squeue", {"-h", "-o", "%A"}).split('\n'))
        if (!id.trimmed().isEmpty()) jobs << QString::fromLatin1(id.trimmed());
    if (!jobs.isEmpty()) {
        cluster->Run("scancel", jobs);
        cluster->WaitUntilEnded(jobs, 60000);
    }
    QDir(QString::fromStdString(dir) + "/.tarnix-slurm").removeRecursively();
}

void BM_SlurmFolder(benchmark::State& state) {
    const std::string dir = SixMovies();
    const std::string K = std::to_string(state.range(0));
    double slurmTotal = 0, jobsTotal = 0;
    for (auto _ : state) {
        const double jobs = RunProcess({kTarnix, "folder", dir, "--jobs", "2"}).seconds;
        const double slurm =
            RunProcess({kTarnix, "folder", dir, "--slurm", "--wait", "--movies-per-task", K}, SlurmEnv()).seconds;
        Clean(dir);
        if (jobs < 0 || slurm < 0) {
            state.SkipWithError("tarnix folder failed");
            return;
        }
        state.SetIterationTime(slurm);
        slurmTotal += slurm;
        jobsTotal += jobs;
    }
    const double n = double(state.iterations());
    state.counters["jobs2_ms"] = 1000 * jobsTotal / n;
    state.counters["overhead_per_movie_ms"] = 1000 * (slurmTotal - jobsTotal) / n / 6;
    state.counters["ratio"] = slurmTotal / jobsTotal;
}

void BM_SlurmSubmit(benchmark::State& state) {
    const std::string dir = TinyMovies(1000), small = TinyMovies(100);
    double peak = 0, peakSmall = 0;
    for (auto _ : state) {
        const ProcessOutcome run =
            RunProcess({kTarnix, "folder", dir, "--slurm", "--sbatch-option=--hold"}, SlurmEnv());
        Clean(dir);
        const ProcessOutcome few =
            RunProcess({kTarnix, "folder", small, "--slurm", "--sbatch-option=--hold"}, SlurmEnv());
        Clean(small);
        if (run.seconds < 0 || few.seconds < 0) {
            state.SkipWithError("tarnix folder --slurm failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakBytes);
        peakSmall = std::max(peakSmall, few.peakBytes);
    }
    state.counters["peak_MiB"] = peak / (1 << 20);
    state.counters["peak_100_movies_MiB"] = peakSmall / (1 << 20);
}

}  // namespace

BENCHMARK(BM_SlurmFolder)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_SlurmSubmit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    SlurmCluster slurm;
    QString why;
    if (!slurm.Start(&why)) {
        std::fprintf(stderr, "slurm_bench: no private Slurm cluster: %s\n", why.toLocal8Bit().constData());
        return 1;
    }
    cluster = &slurm;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
