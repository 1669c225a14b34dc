// The application object: an error that escapes an event handler is shown as a message and the
// program goes on, instead of ending it.
#pragma once

#include <QApplication>

class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};
