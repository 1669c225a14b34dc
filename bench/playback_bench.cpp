// Playback of a 512 x 512 movie at 24 frames per second: the share of the time the user-interface
// thread is busy (refresh and painting), plain and with the nuclei detection on. The rest of the
// time the event loop is idle.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

#include "bench/cputime.h"
#include "analysis/childwin.h"
#include "app/mainform.h"
#include "core/sharedstate.h"
#include "bench/qtbenchmain.h"
#include "platform/hooks.h"
#include "tools/moviegen/moviegen.h"

namespace {

// Writes a 48-frame movie and opens it in a main window. CheckBox12 follows the argument, and
// UpDown600 is set to 24. Each iteration then runs the event loop for 2 seconds.
void BM_Playback24(benchmark::State& state) {
    QTemporaryDir dir(QDir::tempPath() + "/tarnix_playback_bench-XXXXXX");
    const QString path = dir.filePath("play.avi");
    SyntheticSpec layout;
    layout.frames = 48;
    QString error;
    if (!WriteSyntheticMovie(path, layout, nullptr, &error)) {
        state.SkipWithError("cannot write the movie");
        return;
    }
    // Shared state is reset before the form is built. MainForm points at the stack form only while
    // it lives and is cleared before return.
    ResetSharedState();
    TMainForm form;
    MainForm = &form;
    form.show();
    form.OpenMovie(path, true);
    TMDIChild* c = form.ChildByHandle(NewChildHandle);
    c->CheckBox12->setChecked(state.range(0) != 0);
    c->UpDown600->SetPosition(24);
    c->RadioButton2->setChecked(true);  // Circle
    double busy = 0, wall = 0;
    int frames = 0;
    for (auto _ : state) {
        const int before = CurFrame;
        const double cpu0 = ThreadCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        int shown = 0, last = before;
        QEventLoop loop;
        QTimer count;
        // CurFrame is sampled every 5 ms, and a frame is counted when the value differs from the
        // previous sample. Two changes inside one 5 ms interval count as one.
        QObject::connect(&count, &QTimer::timeout, [&] {
            if (CurFrame != last) {
                ++shown;
                last = CurFrame;
            }
        });
        count.start(5);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        // Only this thread's CPU time is counted. For example, 0.5 s of CPU over 2 s of wall time
        // gives busy_share 0.25.
        busy += ThreadCpuSeconds() - cpu0;
        wall += clock.elapsed() / 1000.0;
        frames += shown;
    }
    c->RadioButton1->setChecked(true);
    state.counters["busy_share"] = busy / wall;
    state.counters["frames_per_s"] = frames / wall;
    MainForm = nullptr;
}

}  // namespace

// Runs one iteration per argument, 0 then 1, timed in real time.
BENCHMARK(BM_Playback24)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

TARNIX_QT_BENCHMARK_MAIN()
