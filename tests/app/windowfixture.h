// Shared pieces of the window tests: tiny movies from given pixel values and a main window that
// each test starts afresh.
#pragma once

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tuple>

#include "analysis/childwin.h"
#include "app/mainform.h"
#include "core/sharedstate.h"
#include "platform/hooks.h"
#include "tools/moviegen/moviegen.h"

using Bgr = std::tuple<int, int, int>;

// A movie of n frames of w x h; px(f, x, y) gives the (b, g, r) of pixel (x, y) (from the top left)
// of frame f (0-based).
template <typename F>
QString WriteMovie(const QTemporaryDir& dir, const QString& name, int n, int w, int h, F px) {
    std::vector<MovieFrame> frames(n);
    for (int f = 0; f < n; ++f) {
        frames[f] = {w, h, std::vector<uint8_t>(3 * w * h)};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto [b, g, r] = px(f, x, y);
                uint8_t* p = &frames[f].bgr[3 * (y * w + x)];
                p[0] = uint8_t(b);
                p[1] = uint8_t(g);
                p[2] = uint8_t(r);
            }
    }
    const QString path = dir.filePath(name);
    QString error;
    EXPECT_TRUE(WriteExactMovie(path, frames, &error)) << error.toStdString();
    return path;
}

// The user replaces the number in a spin box's number box by typing `digits`; `commit` is the key
// that ends it (Enter or Return), or Tab for leaving the box, or none to leave it uncommitted.
enum class Commit { Enter, Leave, None };
inline void TypeInto(TUpDown* box, const QString& digits, Commit commit = Commit::Enter) {
    box->selectAll();
    for (QChar c : digits) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key(Qt::Key_0 + c.digitValue()), Qt::NoModifier, QString(c));
        QApplication::sendEvent(box, &key);
    }
    if (commit == Commit::Enter) {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(box, &enter);
    } else if (commit == Commit::Leave) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(box, &out);
    }
}

inline bool InSquare(int x, int y, int x0, int y0, int side) {
    return x >= x0 && x < x0 + side && y >= y0 && y < y0 + side;
}

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSharedState();
        TakeMessages();
        TakeOpenedFiles();
        form = new TMainForm;
        MainForm = form;
        form->show();
    }
    void TearDown() override {
        delete form;
        MainForm = nullptr;
        QLocale::setDefault(QLocale::c());
    }
    // Loads a movie into a new analysis window (null when it was refused).
    TMDIChild* Open(const QString& path, bool interactive = true) {
        form->OpenMovie(path, interactive);
        return form->ChildByHandle(NewChildHandle);
    }
    void Activate(TMDIChild* c) {
        for (QMdiSubWindow* s : form->MdiArea()->subWindowList())
            if (s->widget() == c) form->MdiArea()->setActiveSubWindow(s);
    }
    QTemporaryDir dir;
    TMainForm* form = nullptr;
};
