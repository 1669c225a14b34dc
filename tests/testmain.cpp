// Test entry: the Qt application of the layer under test (TARNIX_TEST_LAYER: 1 core, 2 pictures,
// 3 and up widgets with the program's message hooks) on the offscreen platform, in the C locale
// unless a test sets one.
#include <QLocale>
#include <gtest/gtest.h>

#if TARNIX_TEST_LAYER >= 3
#include <QApplication>

#include "platform/hooks.h"
using TestApplication = QApplication;
#elif TARNIX_TEST_LAYER == 2
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
#if TARNIX_TEST_LAYER >= 3
    SetHeadlessHooks(true);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
