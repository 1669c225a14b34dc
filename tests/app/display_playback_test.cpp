// Contrast handler chains and movie playback of an analysis window, driven by calling the
// handlers and tick functions directly.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "tests/app/windowfixture.h"

namespace {

class PlaybackTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // Frame f: blue 20f + i and green 10f + i for pixel i (from the top left) of 4 x 4.
        c = Open(WriteMovie(dir, "m.avi", 10, 4, 4, [](int f, int x, int y) {
            return Bgr(20 * f + 4 * y + x, 10 * f + 4 * y + x, 0);
        }));
        ASSERT_NE(c, nullptr);
    }
    // User steps a spin box to v.
    void SetStart(int v) {
        c->UpDown1->SetPosition(v);
        c->UpDown1Click();
    }
    void SetStop(int v) {
        c->UpDown2->SetPosition(v);
        c->UpDown2Click();
    }
    std::vector<int> Ticks(void (TMDIChild::*tick)(), int count) {
        std::vector<int> shown;
        for (int i = 0; i < count; ++i) {
            (c->*tick)();
            shown.push_back(c->TrackBar1->value());
        }
        return shown;
    }
    TMDIChild* c = nullptr;
};

TEST_F(PlaybackTest, BlackStaysBelowFull) {
    c->ScrollBar2->setValue(150);
    c->ScrollBar1->setValue(200);
    EXPECT_EQ(c->ScrollBar2->value(), 201);
    EXPECT_EQ(c->Label26->text(), "200");
    EXPECT_EQ(c->Label28->text(), "201");
    c->ScrollBar4->setValue(30);
    c->ScrollBar3->setValue(40);
    c->ScrollBar4->setValue(10);
    EXPECT_EQ(c->ScrollBar3->value(), 9);
    EXPECT_EQ(c->Label3->text(), "9");
}

TEST_F(PlaybackTest, OnlyOneCurveAtATime) {
    c->CheckBox5->setChecked(true);
    EXPECT_TRUE(c->UpDown4->isEnabled());
    EXPECT_TRUE(c->Edit5->isEnabled());
    c->CheckBox2->setChecked(true);
    EXPECT_FALSE(c->CheckBox5->isChecked());
    EXPECT_FALSE(c->UpDown4->isEnabled());
    EXPECT_FALSE(c->Edit5->isEnabled());
    EXPECT_TRUE(c->Edit3->isEnabled());
    c->CheckBox10->setChecked(true);
    c->CheckBox9->setChecked(true);
    EXPECT_FALSE(c->CheckBox10->isChecked());
    EXPECT_FALSE(c->Edit7->isEnabled());
}

TEST_F(PlaybackTest, DisplaysFollowTheCurvesAndDetectionOwnsTheBlueDisplay) {
    c->TrackBar1->setValue(2);  // frame 2: green 10 + i, blue 20 + i
    EXPECT_EQ(c->Image1->PixelAt(0, 0), qRgb(10, 10, 10));
    c->ScrollBar1->setValue(10);  // black at 10: the value 10 becomes 0, 11 becomes trunc(1 * 255 / 245 + 0.5)
    EXPECT_EQ(c->Image1->PixelAt(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(c->Image1->PixelAt(1, 0), qRgb(1, 1, 1));
    c->CheckBox7->setChecked(true);  // inversion of the blue identity table is the identity
    EXPECT_EQ(c->Image2->PixelAt(0, 0), qRgb(20, 20, 20));

    c->CheckBox12->setChecked(true);
    EXPECT_TRUE(c->Button2->isEnabled());
    EXPECT_TRUE(c->Button5->isEnabled());
    const QImage blue = c->Image2->Picture().copy();
    const QImage curve = c->Image3->Picture().copy();
    c->ScrollBar3->setValue(100);
    EXPECT_EQ(c->Image2->Picture(), blue);
    EXPECT_EQ(c->Image3->Picture(), curve);
    c->CheckBox12->setChecked(false);
    EXPECT_FALSE(c->Button2->isEnabled());
}

TEST_F(PlaybackTest, NumberBoxesChangeByTheirArrows) {
    c->CheckBox2->setChecked(true);
    const QImage before = c->Image9->Picture().copy();
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(c->UpDown3, &up);
    EXPECT_EQ(c->UpDown3->Position(), 3);
    EXPECT_NE(c->Image9->Picture(), before);  // the click handler refreshed with the new exponent
    QApplication::sendEvent(c->UpDown600, &up);
    EXPECT_EQ(c->UpDown600->Position(), 16);
    EXPECT_EQ(c->Timer1->interval(), 63);
}

// The Pow. and Atan number boxes take typed numbers: nothing happens per keystroke, and once the
// number is committed the display is what stepping to it shows, the click handler having run once;
// a number beyond the range takes the nearest bound.
TEST_F(PlaybackTest, CurveNumberBoxesTakeTypedNumbers) {
    c->TrackBar1->setValue(3);
    struct Case {
        QCheckBox* curve;
        TUpDown* box;
        const char* typed;
        int value;
    } cases[] = {{c->CheckBox2, c->Edit3, "5", 5}, {c->CheckBox2, c->Edit3, "9", 6}, {c->CheckBox5, c->Edit4, "12", 12},
                 {c->CheckBox5, c->Edit5, "40", 40}, {c->CheckBox9, c->Edit6, "4", 4}, {c->CheckBox10, c->Edit7, "3", 3},
                 {c->CheckBox10, c->Edit8, "200", 128}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        k.curve->setChecked(true);
        ASSERT_TRUE(k.box->isEnabled());
        EXPECT_FALSE(k.box->findChild<QLineEdit*>()->isReadOnly());
        int clicks = 0;
        const QMetaObject::Connection counter = QObject::connect(k.box, &TUpDown::clicked, [&] { ++clicks; });
        const QImage green = c->Image1->Picture().copy(), blue = c->Image2->Picture().copy();
        const QImage curves = c->Image9->Picture().copy(), blueCurves = c->Image3->Picture().copy();
        TypeInto(k.box, k.typed, Commit::None);
        EXPECT_EQ(clicks, 0);
        EXPECT_EQ(c->Image9->Picture(), curves);
        EXPECT_EQ(c->Image3->Picture(), blueCurves);
        TypeInto(k.box, k.typed, Commit::Enter);
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(k.box->Position(), k.value);
        const bool changed = c->Image1->Picture() != green || c->Image2->Picture() != blue ||
                             c->Image9->Picture() != curves || c->Image3->Picture() != blueCurves;
        EXPECT_TRUE(changed);
        // The same number reached by steps shows the same.
        const QImage typedGreen = c->Image1->Picture().copy(), typedBlue = c->Image2->Picture().copy();
        k.box->SetPosition(k.box->minimum());
        k.box->stepBy(k.value - k.box->minimum());
        EXPECT_EQ(clicks, 2);
        EXPECT_EQ(c->Image1->Picture(), typedGreen);
        EXPECT_EQ(c->Image2->Picture(), typedBlue);
        QObject::disconnect(counter);
    }
}

TEST_F(PlaybackTest, StartTypedAboveStopDoesNotLoop) {
    SetStop(4);
    c->Edit1->setValue(7);  // typed: no handler pushes the stop
    c->TrackBar1->setValue(6);
    EXPECT_EQ(c->TrackBar1->value(), 4);
    c->RadioButton4->setChecked(true);  // "Once" starts at the start frame, which the stop overrules
    EXPECT_EQ(c->TrackBar1->value(), 4);
    c->Timer3Timer();
    c->Timer1Timer();
    c->Timer2Timer();
    EXPECT_EQ(c->TrackBar1->value(), 4);
}

// Typed numbers act as steps once committed: the rate sets the timers, start and stop move their
// markers and push each other; nothing happens per keystroke and a number beyond the range takes
// the nearest bound.
TEST_F(PlaybackTest, TypedRateStartAndStopActWhenCommitted) {
    c->RadioButton2->setChecked(true);  // Circle at 15 per second
    EXPECT_EQ(c->Timer1->interval(), 67);
    TypeInto(c->Edit600, "20", Commit::None);
    EXPECT_EQ(c->Timer1->interval(), 67);
    TypeInto(c->Edit600, "20");
    for (QTimer* t : {c->Timer1, c->Timer2, c->Timer3}) EXPECT_EQ(t->interval(), 50);
    TypeInto(c->Edit600, "99");
    EXPECT_EQ(c->Edit600->text(), "24");
    EXPECT_EQ(c->Timer1->interval(), 42);
    c->RadioButton1->setChecked(true);

    const int stopMarker = c->SpeedButton6->x();
    TypeInto(c->Edit2, "6", Commit::None);
    EXPECT_EQ(c->TrackBar1->SelEnd(), 10);
    EXPECT_EQ(c->SpeedButton6->x(), stopMarker);
    TypeInto(c->Edit2, "6", Commit::Leave);
    EXPECT_EQ(c->TrackBar1->SelEnd(), 6);
    EXPECT_EQ(c->SpeedButton6->x(), c->grFr[5]->x() - 11);
    EXPECT_EQ(c->ud2, 6);

    TypeInto(c->Edit1, "8");  // above the stop: the stop is pushed along
    EXPECT_EQ(c->UpDown2->Position(), 9);
    EXPECT_EQ(c->TrackBar1->SelStart(), 8);
    EXPECT_EQ(c->TrackBar1->value(), 8);
    EXPECT_EQ(c->SpeedButton5->x(), c->grFr[7]->x() - 11);
    EXPECT_EQ(c->ud1, 8);

    TypeInto(c->Edit2, "150");  // beyond the movie: its last frame
    EXPECT_EQ(c->Edit2->text(), "10");
    EXPECT_EQ(c->TrackBar1->SelEnd(), 10);
    TypeInto(c->Edit1, "0");  // below the first frame: frame 1
    EXPECT_EQ(c->Edit1->text(), "1");
    EXPECT_EQ(c->TrackBar1->SelStart(), 1);
}

TEST_F(PlaybackTest, FrameInterval) {
    EXPECT_EQ(TMDIChild::FrameInterval(1), 1000);
    EXPECT_EQ(TMDIChild::FrameInterval(15), 67);
    EXPECT_EQ(TMDIChild::FrameInterval(16), 63);
    EXPECT_EQ(TMDIChild::FrameInterval(24), 42);
}

TEST_F(PlaybackTest, OncePlaysTheRangeThenStops) {
    SetStart(3);
    SetStop(7);
    c->RadioButton4->setChecked(true);
    EXPECT_EQ(c->TrackBar1->value(), 3);
    EXPECT_TRUE(c->Timer3->isActive());
    EXPECT_EQ(c->Timer3->interval(), 67);
    EXPECT_EQ(Ticks(&TMDIChild::Timer3Timer, 5), (std::vector<int>{4, 5, 6, 7, 3}));
    EXPECT_TRUE(c->RadioButton1->isChecked());
    EXPECT_FALSE(c->Timer3->isActive());
}

TEST_F(PlaybackTest, CircleAndZigZag) {
    SetStart(3);
    SetStop(7);
    c->RadioButton2->setChecked(true);
    EXPECT_TRUE(c->Timer1->isActive());
    EXPECT_EQ(c->TrackBar1->value(), 3);
    EXPECT_EQ(Ticks(&TMDIChild::Timer1Timer, 7), (std::vector<int>{4, 5, 6, 7, 3, 4, 5}));

    SetStop(5);
    c->TrackBar1->setValue(3);
    c->RadioButton3->setChecked(true);
    EXPECT_FALSE(c->Timer1->isActive());
    EXPECT_TRUE(c->Timer2->isActive());
    EXPECT_EQ(Ticks(&TMDIChild::Timer2Timer, 7), (std::vector<int>{4, 5, 5, 4, 3, 3, 4}));
    c->RadioButton1->setChecked(true);
    EXPECT_FALSE(c->Timer2->isActive());
}

TEST_F(PlaybackTest, RangeRulesAndMarkers) {
    SetStop(7);
    c->TrackBar1->setValue(9);
    EXPECT_EQ(c->TrackBar1->value(), 7);
    EXPECT_EQ(c->Label10->text(), "7");
    EXPECT_EQ(CurFrame, 6);
    EXPECT_EQ(c->TrackBar1->SelEnd(), 7);
    EXPECT_EQ(c->Label6->x(), c->grFr[6]->x() - 11);

    SetStart(7);  // start reaches stop: stop is pushed one higher, its marker stays
    EXPECT_EQ(c->UpDown2->Position(), 8);
    EXPECT_EQ(c->TrackBar1->value(), 7);
    EXPECT_EQ(c->TrackBar1->SelStart(), 7);
    EXPECT_EQ(c->TrackBar1->SelEnd(), 7);
    EXPECT_EQ(c->Label5->x(), c->grFr[6]->x() - 11);
    EXPECT_EQ(c->ud1, 7);
    EXPECT_EQ(c->ud2, 8);

    SetStop(5);  // stop reaches below start: start is pushed one lower
    EXPECT_EQ(c->UpDown1->Position(), 4);
    EXPECT_EQ(c->TrackBar1->value(), 5);

    // Typing into the number box changes the value without running the click handler.
    const int markerBefore = c->Label5->x();
    c->Edit1->setValue(2);
    EXPECT_EQ(c->Label5->x(), markerBefore);
    EXPECT_EQ(c->ud1, 4);
    c->TrackBar1->setValue(3);
    EXPECT_EQ(c->ud1, 2);
}

}  // namespace
