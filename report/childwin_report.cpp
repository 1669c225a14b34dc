// The "Excel" button of the analysis window: the result file of the evaluation on show.
#include <QMainWindow>
#include <QStatusBar>

#include "analysis/childwin.h"
#include "core/sharedstate.h"
#include "platform/hooks.h"
#include "report/resultfile.h"

bool TMDIChild::Button3Click(QObject* Sender) {
    if (!Loaded()) return false;
    // Frame count and size from this window's own pictures, which stay right when another movie
    // was loaded after this one.
    const ResultFileInput in =
        SharedResultFileInput(windowTitle(), ud1, ud2, static_cast<int32_t>(GreBil.size()), GreBil[0].Width(),
                              GreBil[0].Height(), Thresholds(), UpDown12->Position());
    QString error;
    if (!ExportResultFile(in, &error)) {
        ShowMessage(error);
        return false;
    }
    // The spreadsheet report of the user's click follows here; until then the status bar says
    // where the file went.
    if (Sender == Button3)
        if (auto* main = qobject_cast<QMainWindow*>(window())) main->statusBar()->showMessage("Result file written: " + ResultFileName);
    return true;
}
