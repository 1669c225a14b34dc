// The nuclei selection controls, the class counters and overlay, and picking a cell with the mouse.
#include "tests/app/windowfixture.h"

namespace {

class DetectionWindowTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // 24 x 16 frames: two 5 x 5 nuclei (A at 2,2 and B at 12,2), a 3 x 3 one (too small) at
        // 2,10; frame 3 is black.
        c = Open(WriteMovie(dir, "d.avi", 3, 24, 16, [](int f, int x, int y) {
            const bool nucleus = InSquare(x, y, 2, 2, 5) || InSquare(x, y, 12, 2, 5) || InSquare(x, y, 2, 10, 3);
            return Bgr(f < 2 && nucleus ? 180 : 5, 60, 0);
        }));
        ASSERT_NE(c, nullptr);
    }
    TMDIChild* c = nullptr;
};

TEST_F(DetectionWindowTest, ThresholdChains) {
    c->ScrollBar9->setValue(18);
    c->ScrollBar5->setValue(17);  // low reaches the nucleus level: it moves up, pushing the high cut-off
    EXPECT_EQ(c->ScrollBar6->value(), 18);
    EXPECT_EQ(c->ScrollBar9->value(), 19);
    EXPECT_EQ(c->Label22->text(), "18");
    EXPECT_EQ(c->Label23->text(), "19");
    c->ScrollBar9->setValue(10);  // high below the nucleus level: level and low follow down
    EXPECT_EQ(c->ScrollBar6->value(), 9);
    EXPECT_EQ(c->ScrollBar5->value(), 8);
    c->ScrollBar8->setValue(10);  // max below min
    EXPECT_EQ(c->ScrollBar7->value(), 9);
    EXPECT_EQ(c->Label20->text(), "9");
    c->ScrollBar7->setValue(200);
    EXPECT_EQ(c->ScrollBar8->value(), 201);
}

TEST_F(DetectionWindowTest, CountersAndOverlay) {
    c->CheckBox12->setChecked(true);
    EXPECT_EQ(c->Label43->text(), "2");
    EXPECT_EQ(c->Label44->text(), "0");
    EXPECT_EQ(c->Label45->text(), "1");
    EXPECT_EQ(c->Label46->text(), "3");
    EXPECT_EQ(NucList.size(), 3u);
    // Class picture in the blue display, accepted nuclei in blue over the green display.
    EXPECT_EQ(c->Image2->PixelAt(3, 3), qRgb(0, 0, 255));
    EXPECT_EQ(c->Image2->PixelAt(3, 11), qRgb(255, 255, 0));
    EXPECT_EQ(c->Image1->PixelAt(3, 3), qRgb(0, 60, 255));
    EXPECT_EQ(c->Image1->PixelAt(3, 11), qRgb(0, 60, 0));
    EXPECT_EQ(c->Image1->PixelAt(20, 14), qRgb(0, 60, 0));

    c->TrackBar1->setValue(3);  // a frame without nuclei
    for (QLabel* l : {c->Label43, c->Label44, c->Label45, c->Label46}) EXPECT_EQ(l->text(), "0");
    const QImage& g = c->Image1->Picture();
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x) ASSERT_NE(qBlue(g.pixel(x, y)), 255);
}

TEST_F(DetectionWindowTest, PickingOnlyInTheEvaluationState) {
    c->UpDown2->SetPosition(2);
    c->ud2 = 2;
    c->CheckBox12->setChecked(true);
    c->Image1MouseDown(3, 5);  // editing state: nothing happens
    EXPECT_EQ(HotCell, -5);
    c->Button2Click();
    ASSERT_EQ(CellNuclei.size(), 2u);
    // A press 7 or more bytes away from every cell pixel picks nothing.
    c->Image1MouseDown(9, 5);
    EXPECT_EQ(HotCell, -5);
    // B is the second cell; a press on it picks it and marks it in both displays.
    c->Image1MouseDown(14, 5);
    EXPECT_EQ(HotCell, 1);
    c->Image1MouseDown(4, 5);
    EXPECT_EQ(HotCell, 0);
}

}  // namespace
