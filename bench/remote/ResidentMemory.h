#pragma once

#include <cstdio>
#include <unistd.h>

/** The process's resident memory in kilobytes, from /proc/self/statm (0 when unreadable). */
inline long residentKilobytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    return resident * (sysconf (_SC_PAGESIZE) / 1024);
}
