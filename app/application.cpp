/*
 * Delivers each event through QApplication::notify; a std::exception escaping a handler becomes a
 * ShowError message, and the event reports false.
 */
#include "app/application.h"

#include <exception>
#include <new>

#include "platform/hooks.h"

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
        ShowError("Out of memory: the last action could not be completed.");
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    }
    return false;
}
