// Result-file reader: any bytes are read into rows and fields, and the folder run's ratio means
// are taken from them, without a crash, a hang or undefined behaviour.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzzinput.h"
#include "platform/hooks.h"
#include "report/resultfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        SetHeadlessHooks(true, false);
        return true;
    }();
    (void)quiet;
    if (size < 2) return 0;
    // The first two bytes choose the threshold and the number of frames asked for.
    const int32_t summaryDelta = static_cast<int8_t>(data[0]);
    const int32_t frames = data[1] % 40;
    FuzzFile file(data + 2, size - 2);
    if (!file.ok()) return 0;

    std::vector<std::vector<QString>> table;
    std::vector<QString> row;
    QString error;
    if (!ReadResultFile(file.path(), table, row, &error)) {
        if (error.isEmpty()) std::abort();  // a failure always says why
        return 0;
    }
    std::vector<QString> ratio1, ratio2;
    (void)AverageRatios(table, summaryDelta, frames, ratio1, ratio2);
    if (ratio1.size() != size_t(frames) || ratio2.size() != size_t(frames)) std::abort();
    TakeMessages();
    return 0;
}
