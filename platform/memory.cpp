/*
 * Estimates how much memory is still free so loading can check a movie against it, and converts
 * memory sizes between command-line text and message text. AvailableMemoryBytes tries, in order, a
 * test override, MemAvailable from /proc/meminfo, and the free physical pages from sysconf; if all
 * fail it gives the largest int64_t so no check refuses. Sizes use binary units in both
 * directions: K means 1024 bytes.
 */
#include "platform/memory.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <unistd.h>

namespace {
// -1 means no override. Atomic, so reading it from any thread races with no test that sets it.
std::atomic<int64_t> overrideBytes{-1};

// MemAvailable in bytes, or -1 when /proc/meminfo does not have it.
int64_t ReadMemAvailable() {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return -1;
    char line[256];
    int64_t result = -1;
    while (std::fgets(line, sizeof line, f)) {
        long long kb = 0;
        // /proc/meminfo gives the figure in kB, hence the factor 1024; "MemAvailable:" is the 13
        // characters compared.
        if (std::strncmp(line, "MemAvailable:", 13) == 0 && std::sscanf(line + 13, "%lld", &kb) == 1) {
            result = static_cast<int64_t>(kb) * 1024;
            break;
        }
    }
    std::fclose(f);
    return result;
}
}  // namespace

int64_t AvailableMemoryBytes() {
    const int64_t forced = overrideBytes.load(std::memory_order_relaxed);
    if (forced >= 0) return forced;
    const int64_t available = ReadMemAvailable();
    if (available >= 0) return available;
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 for a figure it cannot give, so both values must be positive.
    if (pages > 0 && pageSize > 0) return static_cast<int64_t>(pages) * pageSize;
    return std::numeric_limits<int64_t>::max();  // unknown: do not refuse anything
}

void SetAvailableMemoryForTests(int64_t bytes) { overrideBytes.store(bytes < 0 ? -1 : bytes); }

bool ParseMemorySize(const QString& text, int64_t* bytes) {
    QString t = text.trimmed().toUpper();
    // "IB" is tried before "B", so "4GiB" becomes "4G". The length check keeps a bare "B" from
    // becoming empty; it then fails to parse as a number.
    for (const char* unit : {"IB", "B"})
        if (t.endsWith(QLatin1String(unit)) && t.size() > qsizetype(std::strlen(unit))) {
            t.chop(qsizetype(std::strlen(unit)));
            break;
        }
    int shift = 0;
    if (!t.isEmpty()) {
        const QChar last = t.back();
        const int at = QStringLiteral("KMGT").indexOf(last);
        if (at >= 0) {
            shift = 10 * (at + 1);
            t.chop(1);
        }
    }
    bool ok = false;
    const qlonglong n = t.toLongLong(&ok);
    // toLongLong accepts a leading '+', which is refused here. The bound (2^62 >> shift) keeps n
    // << shift at or below 2^62 without overflowing.
    if (!ok || n <= 0 || t.startsWith(u'+') || n > (int64_t(1) << 62) >> shift) return false;
    *bytes = int64_t(n) << shift;
    return true;
}

QString MemorySizeText(int64_t bytes, bool roundUp) {
    // MB is tried before KB, and the first unit that bytes reaches wins. Example: 1,572,864 bytes
    // (1.5 MiB) gives "2 MB" rounded up and "1 MB" rounded down.
    for (const auto& [shift, unit] : {std::pair{20, "MB"}, std::pair{10, "KB"}}) {
        if (bytes < (int64_t(1) << shift)) continue;
        const int64_t whole = (bytes + (roundUp ? (int64_t(1) << shift) - 1 : 0)) >> shift;
        return QStringLiteral("%1 %2").arg(whole).arg(QLatin1String(unit));
    }
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString MemoryLimitText(const QString& what, int64_t need, int64_t limit, bool inMemory, const QString& detail) {
    // For a need above the limit, rounding the need up and the limit down keeps the shown need
    // above the shown limit whenever both are shown in the same unit.
    return QStringLiteral("%1 needs about %2 of memory%3, more than --max-memory allows (%4)%5")
        .arg(what, MemorySizeText(need, true), detail, MemorySizeText(limit, false),
             inMemory ? QStringLiteral("; without --in-memory it reads the movie frame by frame") : QString());
}
