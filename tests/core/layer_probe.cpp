// Compiled as a file of the numeric core by the layer checks: each PROBE_ macro reaches for
// something the core must not see, and only the plain probe may build.
#include "evaluation/fits.h"

#if defined(PROBE_widget)
#include <QWidget>
#elif defined(PROBE_image)
#include <QImage>
#elif defined(PROBE_hook)
#include "platform/hooks.h"
void Report() { ShowMessage(QStringLiteral("done")); }
#elif defined(PROBE_window)
#include "analysis/childwin.h"
#elif defined(PROBE_moviefile)
#include "platform/moviefile.h"
#elif defined(PROBE_generator)
#include "tools/moviegen/moviegen.h"
#endif

int ProbeCells() { return static_cast<int>(nfa(2).size()); }
