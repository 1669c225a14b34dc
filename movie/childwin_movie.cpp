// "Show movie": the movie saver over the analysis window's frames and its current display curves.
#include "analysis/childwin.h"
#include "analysis/transfer.h"
#include "movie/movieform.h"

void TMDIChild::Button1Click() {
    if (!Loaded()) return;
    RadioButton1->setChecked(true);  // "Off": the window's own playback stops
    // The tables of the display curves as they stand now; later changes do not reach the saver.
    const tt Tb = BuildTransferTable(BlueCurveSettings());
    const tt Tg = BuildTransferTable(GreenCurveSettings());
    TMovieForm form(this, windowTitle(), ShareComposite(GreBil, BluBil, Tb, Tg));
    form.SaveFolder = ResultFolder;  // beside the window's own movie, where "Excel" writes too
    form.ShowModal();
}
