// How much memory the program may still take, so loading can refuse a movie that does not fit
// instead of being killed half-way.
#pragma once

#include <cstdint>

// Bytes the system can still give without swapping (MemAvailable of /proc/meminfo; the free
// physical pages when that is missing).
int64_t AvailableMemoryBytes();

// Makes AvailableMemoryBytes() answer `bytes` (tests simulate a nearly full machine with it);
// a negative value returns to the real figure.
void SetAvailableMemoryForTests(int64_t bytes);
