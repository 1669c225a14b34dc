// The splash window: shown on top for 2.5 seconds at start, then the main window is maximised.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 5
#error "app/flash.h is an app header, above this layer: return the outcome to the caller instead"
#endif

#include <QWidget>

class QLabel;
class QTimer;

class TFlash : public QWidget {
    Q_OBJECT
public:
    TFlash();
    void Timer1Timer();

    QLabel* Label1;
    QTimer* Timer1;

protected:
    void paintEvent(QPaintEvent*) override;
};

extern TFlash* Flash;
