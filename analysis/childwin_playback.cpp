// Frame track bar, start and stop frames, and the playback timers.
#include <algorithm>
#include <cstdlib>

#include "analysis/childwin.h"
#include "core/sharedstate.h"

int TMDIChild::FrameInterval(int framesPerSecond) {
    return static_cast<int>(RoundTrunc(1000.0L / framesPerSecond));
}

void TMDIChild::TrackBar1Change() {
    if (!Loaded()) return;
    ud1 = UpDown1->Position();
    ud2 = UpDown2->Position();
    // A start typed above the stop would bounce the position between the two for ever: then only
    // the stop holds.
    if (TrackBar1->value() < UpDown1->Position() && UpDown1->Position() <= UpDown2->Position())
        TrackBar1->setValue(UpDown1->Position());
    else if (TrackBar1->value() > UpDown2->Position())
        TrackBar1->setValue(UpDown2->Position());
    CurFrame = TrackBar1->value() - 1;
    Label10->setText(QString::number(TrackBar1->value()));
    PutImages(CurFrame);
}

void TMDIChild::UpDown1Click() {
    if (!Loaded()) return;
    const int start = UpDown1->Position();
    if (start >= UpDown2->Position()) UpDown2->SetPosition(start + 1);
    if (TrackBar1->value() < start) TrackBar1->setValue(start);
    TrackBar1->SetSelStart(start);
    if (!grFr.empty()) {
        const int left = grFr[start - 1]->x() - 11;
        Label5->move(left, Label5->y());
        SpeedButton5->move(left, SpeedButton5->y());
        PlaceMarkerLabels();
    }
    ud1 = start;
    ud2 = UpDown2->Position();
    if (CheckBox12->isChecked() && InEvaluationState()) {
        Button2Click();
        Button2Click();
    }
}

void TMDIChild::UpDown2Click() {
    if (!Loaded()) return;
    const int stop = UpDown2->Position();
    if (UpDown1->Position() >= stop) UpDown1->SetPosition(stop - 1);
    if (TrackBar1->value() > stop) TrackBar1->setValue(stop);
    TrackBar1->SetSelEnd(stop);
    if (!grFr.empty()) {
        const int left = grFr[stop - 1]->x() - 11;
        Label6->move(left, Label6->y());
        SpeedButton6->move(left, SpeedButton6->y());
        PlaceMarkerLabels();
    }
    ud1 = UpDown1->Position();
    ud2 = stop;
    if (CheckBox12->isChecked() && InEvaluationState()) {
        Button2Click();
        Button2Click();
    }
}

void TMDIChild::RadioButton1Click() {
    Timer1->stop();
    Timer2->stop();
    Timer3->stop();
}

void TMDIChild::RadioButton4Click() {
    Timer1->stop();
    Timer2->stop();
    TrackBar1->setValue(UpDown1->Position());
    Timer3->setInterval(FrameInterval(UpDown600->Position()));
    Timer3->start();
}

void TMDIChild::RadioButton2Click() {
    Timer2->stop();
    Timer3->stop();
    Timer1->setInterval(FrameInterval(UpDown600->Position()));
    Timer1->start();
}

void TMDIChild::RadioButton3Click() {
    Timer1->stop();
    Timer3->stop();
    Timer2->setInterval(FrameInterval(UpDown600->Position()));
    Timer2->start();
}

void TMDIChild::UpDown600Click() {
    const int interval = FrameInterval(UpDown600->Position());
    for (QTimer* t : {Timer1, Timer2, Timer3}) t->setInterval(interval);
}

void TMDIChild::Timer1Timer() {
    if (!Loaded() || paused_) return;
    if (CurFrame < UpDown2->Position() - 1)
        TrackBar1->setValue(TrackBar1->value() + 1);
    else
        TrackBar1->setValue(UpDown1->Position());
}

void TMDIChild::Timer2Timer() {
    if (!Loaded() || paused_) return;
    if (ZigZagForward) {
        if (CurFrame >= UpDown2->Position() - 1)
            ZigZagForward = false;
        else
            TrackBar1->setValue(TrackBar1->value() + 1);
    } else {
        if (UpDown1->Position() - 1 >= CurFrame)
            ZigZagForward = true;
        else
            TrackBar1->setValue(TrackBar1->value() - 1);
    }
}

void TMDIChild::Timer3Timer() {
    if (!Loaded() || paused_) return;
    if (CurFrame < UpDown2->Position() - 1) {
        TrackBar1->setValue(TrackBar1->value() + 1);
    } else {
        Timer3->stop();
        TrackBar1->setValue(UpDown1->Position());
        RadioButton1->setChecked(true);
    }
}

void TMDIChild::PausePlayback() {
    paused_ = true;
    for (QTimer* t : {Timer1, Timer2, Timer3}) t->stop();
}

void TMDIChild::ResumePlayback() {
    paused_ = false;
    if (RadioButton2->isChecked())
        Timer1->start();
    else if (RadioButton3->isChecked())
        Timer2->start();
    else if (RadioButton4->isChecked())
        Timer3->start();
}

void TMDIChild::PlaceMarkerLabels() {
    // Each caption starts over its marker; when the two would touch, the "Stop" caption moves right
    // of the "Start" caption, and both move left at the right end of the group.
    constexpr int kGap = 4;
    int start = SpeedButton5->x();
    int stop = SpeedButton6->x();
    if (start + Label5->width() + kGap > stop) {
        stop = start + Label5->width() + kGap;
        const int right = GroupBox8->width() - Label6->width() - 2;
        if (stop > right) {
            stop = right;
            start = std::max(0, stop - Label5->width() - kGap);
        }
    }
    Label5->move(start, Label5->y());
    Label6->move(stop, Label6->y());

    // The "Frames" caption on the same line keeps its place while it is clear of both; else it
    // goes to the nearest place between them or beside them that is, set apart from them more
    // widely than they are from each other so that it does not read as one caption with them.
    constexpr int kHome = 215, kApart = 12;
    const int w = Label4->width();
    const int lefts[3] = {2, start + Label5->width() + kApart, stop + Label6->width() + kApart};
    const int rights[3] = {start - kApart, stop - kApart, GroupBox8->width() - 2};  // first column not to use
    int best = kHome, bestDistance = -1;
    for (int i = 0; i < 3; ++i) {
        if (rights[i] - lefts[i] < w) continue;
        const int x = std::clamp(kHome, lefts[i], rights[i] - w);
        if (bestDistance < 0 || std::abs(x - kHome) < bestDistance) {
            best = x;
            bestDistance = std::abs(x - kHome);
        }
    }
    Label4->move(best, Label4->y());
}
