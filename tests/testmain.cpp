// Test entry: a QApplication on the offscreen platform, in the C locale unless a test sets one.
#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

#include "platform/hooks.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    SetHeadlessHooks(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
