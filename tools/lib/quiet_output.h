// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps the engine's search lines off standard output while a tool measures searches.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

// Standard output goes to /dev/null until restoreOutput gets the returned descriptor.
inline int silenceOutput() {
    fflush(stdout);
    int saved = dup(fileno(stdout));
    int null = open("/dev/null", O_WRONLY);
    dup2(null, fileno(stdout));
    close(null);
    return saved;
}

inline void restoreOutput(int saved) {
    fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
}
