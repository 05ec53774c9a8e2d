#pragma once

#include <QtGlobal>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

// Memory figures of the running benchmark, for the "bytes per line" and "flat after a day" checks.

// Resident set size, from /proc/self/statm (second field, in pages).
inline qint64 residentBytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return qint64(resident) * sysconf(_SC_PAGESIZE);
}

// Bytes handed out by malloc, small blocks and mmapped ones.
inline qint64 heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}
