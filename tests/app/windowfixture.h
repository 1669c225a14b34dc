// Shared pieces of the window tests: tiny movies from given pixel values and a main window that
// each test starts afresh.
#pragma once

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
