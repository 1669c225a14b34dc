// The application object: an error that escapes an event handler is shown as a message and the
// program goes on, instead of ending it.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 5
#error "app/application.h is an app header, above this layer: return the outcome to the caller instead"
#endif

#include <QApplication>

class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};
