// How much memory the program may still take, so loading can refuse a movie that does not fit
// instead of being killed half-way.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "platform/memory.h is a platform header (dialogs, message hooks, widgets, files), above this layer: return the outcome to the caller instead"
#endif

#include <QString>
#include <cstdint>

// Bytes the system can still give without swapping (MemAvailable of /proc/meminfo; the free
// physical pages when that is missing).
int64_t AvailableMemoryBytes();

// Makes AvailableMemoryBytes() answer `bytes` (tests simulate a nearly full machine with it);
// a negative value returns to the real figure.
void SetAvailableMemoryForTests(int64_t bytes);

// Memory a headless run of the program takes besides its pictures and results: code, libraries,
// the toolkit's and the decoder's own (measured on tarnix evaluate of a small movie).
constexpr int64_t kProgramMemoryBytes = int64_t(24) << 20;

// A memory size as the command line gives it: a whole number of bytes, or of KiB, MiB, GiB or TiB
// with the suffix K, M, G or T (KB, MB, ... and KiB, MiB, ... alike, any case). False for anything
// else, zero or a size past 2^62 bytes.
bool ParseMemorySize(const QString& text, int64_t* bytes);

// A memory size for messages: whole MB (MiB) from 1 MB on, else whole KB (KiB), else bytes;
// rounded up (a need) or down (a limit). MemorySizeText(1 << 10, false) is "1 KB".
QString MemorySizeText(int64_t bytes, bool roundUp);

// Why a run that needs about `need` bytes may not run under --max-memory `limit`:
// "WHAT needs about N MB of memoryDETAIL, more than --max-memory allows (M MB)", and with inMemory
// "; without --in-memory it reads the movie frame by frame" after it.
QString MemoryLimitText(const QString& what, int64_t need, int64_t limit, bool inMemory,
                        const QString& detail = QString());
