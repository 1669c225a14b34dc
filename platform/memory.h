// How much memory the program may still take, so loading can refuse a movie that does not fit
// instead of being killed half-way.
#pragma once

#if defined(TARNIX_LAYER) && TARNIX_LAYER < 3
#error "platform/memory.h is a platform header (dialogs, message hooks, widgets, files), above this layer: return the outcome to the caller instead"
#endif

#include <cstdint>

// Bytes the system can still give without swapping (MemAvailable of /proc/meminfo; the free
// physical pages when that is missing).
int64_t AvailableMemoryBytes();

// Makes AvailableMemoryBytes() answer `bytes` (tests simulate a nearly full machine with it);
// a negative value returns to the real figure.
void SetAvailableMemoryForTests(int64_t bytes);
