// The spin box with its number box: what typing, committing and stepping do.
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include "platform/widgets.h"

namespace {

void Key(QWidget* w, Qt::Key key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
}

// Replaces the number box's text by typing `digits`.
void Type(TUpDown* u, const QString& digits) {
    u->selectAll();
    for (QChar c : digits) Key(u, Qt::Key(Qt::Key_0 + c.digitValue()), QString(c));
}

void LeaveBox(TUpDown* u) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(u, &out);
}

struct Box {
    TUpDown u{nullptr, 2, 100, 10};
    int clicks = 0;
    std::vector<int> seen;  // the value at each click
    Box() {
        QObject::connect(&u, &TUpDown::clicked, [this] {
            ++clicks;
            seen.push_back(u.Position());
        });
    }
};

}  // namespace

TEST(SpinBoxTest, TypedNumberActsWhenCommittedNotPerKeystroke) {
    Box b;
    Type(&b.u, "45");
    EXPECT_EQ(b.u.Position(), 45);  // the value follows the digits
    EXPECT_EQ(b.clicks, 0);
    Key(&b.u, Qt::Key_Return);
    EXPECT_EQ(b.seen, std::vector<int>{45});
    Key(&b.u, Qt::Key_Return);  // nothing new typed: no second click
    EXPECT_EQ(b.clicks, 1);

    Type(&b.u, "7");
    LeaveBox(&b.u);  // leaving the box commits as Enter does
    EXPECT_EQ(b.seen, (std::vector<int>{45, 7}));
    LeaveBox(&b.u);
    EXPECT_EQ(b.clicks, 2);

    Type(&b.u, "7");  // the same value again: no change, no click
    Key(&b.u, Qt::Key_Enter);
    EXPECT_EQ(b.clicks, 2);

    // Code that sets the value runs no click, before or after typing.
    b.u.SetPosition(30);
    LeaveBox(&b.u);
    EXPECT_EQ(b.clicks, 2);
}

TEST(SpinBoxTest, NumbersOutsideTheRangeTakeTheNearestBoundVisibly) {
    struct Case {
        QString typed;
        int value;
    } cases[] = {{"150", 100}, {"1", 2}, {"100", 100}, {"99999", 100}};
    for (const Case& k : cases) {
        Box b;
        Type(&b.u, k.typed);
        EXPECT_EQ(b.u.text(), k.typed);  // typed as it is
        Key(&b.u, Qt::Key_Return);
        EXPECT_EQ(b.u.Position(), k.value) << k.typed.toStdString();
        EXPECT_EQ(b.u.text(), QString::number(k.value)) << k.typed.toStdString();
        EXPECT_EQ(b.seen, std::vector<int>{k.value}) << k.typed.toStdString();
    }
    // An emptied box returns to its value.
    Box b;
    b.u.selectAll();
    Key(&b.u, Qt::Key_Delete);
    Key(&b.u, Qt::Key_Return);
    EXPECT_EQ(b.u.Position(), 10);
    EXPECT_EQ(b.u.text(), "10");
    EXPECT_EQ(b.clicks, 0);
}

TEST(SpinBoxTest, SteppingAfterTypingClicksOnceFromTheTypedValue) {
    Box b;
    Type(&b.u, "40");
    Key(&b.u, Qt::Key_Up);
    EXPECT_EQ(b.seen, std::vector<int>{41});
    LeaveBox(&b.u);  // the typing was taken by the step
    EXPECT_EQ(b.clicks, 1);

    Type(&b.u, "55");
    b.u.CommitTyping();  // as the window does when another window is activated
    EXPECT_EQ(b.seen, (std::vector<int>{41, 55}));
    b.u.CommitTyping();
    EXPECT_EQ(b.clicks, 2);

    // A read-only box takes no digits but still steps.
    Box r;
    r.u.SetNumberBoxReadOnly(true);
    Type(&r.u, "3");
    Key(&r.u, Qt::Key_Return);
    EXPECT_EQ(r.u.Position(), 10);
    Key(&r.u, Qt::Key_Down);
    EXPECT_EQ(r.seen, std::vector<int>{9});
}
