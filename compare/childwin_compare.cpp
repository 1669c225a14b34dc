// "Compare Series" of the analysis window: the comparison window, modal, discarded when it closes.
#include "analysis/childwin.h"
#include "compare/compform.h"

void TMDIChild::Button5Click() {
    if (!Loaded()) return;
    std::unique_ptr<TCompForm> form = OpenCompForm(*this);
    form->exec();
    form->close();
}
