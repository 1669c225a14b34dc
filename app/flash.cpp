/*
 * Builds the splash window, a frameless always-on-top widget centred on the primary screen, with a
 * painted picture and a caption. The constructor shows it and starts a 2.5-second timer. When that
 * timer fires, the splash hides, clears the global Flash pointer, and maximises and shows MainForm
 * if it exists.
 */
#include "app/flash.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>

#include "app/mainform.h"

// Set by the splash's creator elsewhere; reset to null once the splash hides.
TFlash* Flash = nullptr;

TFlash::TFlash() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen) {
    setWindowTitle("Flash");
    setFixedSize(590, 563);
    Label1 = new QLabel("Vintrosk - Tarnix ", this);
    Label1->setGeometry(9, 513, 568, 25);
    QFont f("Tahoma");
    f.setPixelSize(21);
    f.setBold(true);
    f.setItalic(true);
    Label1->setFont(f);
    Label1->setStyleSheet("color: #808000;");
    Timer1 = new QTimer(this);
    Timer1->setInterval(2500);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
    // FormCreate: show and paint at once, then start the timer.
    show();
    repaint();
    Timer1->start();
}

void TFlash::Timer1Timer() {
    // The timer repeats by default, so stopping it here makes the hide-and-maximise step run only
    // once.
    Timer1->stop();
    hide();
    Flash = nullptr;
    if (MainForm) {
        // Without a window manager the state alone does not resize the window.
        if (QScreen* s = MainForm->screen()) MainForm->setGeometry(s->availableGeometry());
        MainForm->setWindowState(MainForm->windowState() | Qt::WindowMaximized);
        MainForm->repaint();
        MainForm->show();
    }
}

// The splash picture: cells with blue nuclei on a sky-blue field.
void TFlash::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xA6, 0xCA, 0xF0));
    p.setRenderHint(QPainter::Antialiasing);
    // The fixed seed gives the same cells on every repaint, so the picture does not change when
    // the window is redrawn.
    QRandomGenerator rng(7);
    for (int i = 0; i < 28; ++i) {
        // Centres fall in x 40..549 and y 40..469, and radii fall in 18..35.
        const QPointF c(40 + rng.bounded(510), 40 + rng.bounded(430));
        const double r = 18 + rng.bounded(18);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 170, 60, 150));
        p.drawEllipse(c, r * 1.6, r * 1.3);
        p.setBrush(QColor(30, 40, 200, 220));
        p.drawEllipse(c, r * 0.6, r * 0.55);
    }
    QFont f("DejaVu Sans");
    f.setPixelSize(64);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(20, 40, 90));
    p.drawText(QRect(0, 200, width(), 100), Qt::AlignCenter, "Tarnix");
}
