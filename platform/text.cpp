// SPDX-License-Identifier: GPL-3.0-or-later
// Text blocks written to standard output in one piece.
#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

void addText(TextBlock& block, const char* format, ...) {
    int room = int(sizeof block.buffer) - block.length;
    va_list arguments;
    va_start(arguments, format);
    int n = vsnprintf(block.buffer + block.length, size_t(room), format, arguments);
    va_end(arguments);
    // The terminator is not counted, so the next piece overwrites it. When n equals room the last
    // character is lost, because the terminator needs that byte.
    if (n > 0) block.length += n < room ? n : room - 1;
}

void writeText(const TextBlock& block) {
    fwrite(block.buffer, 1, size_t(block.length), stdout);
    fflush(stdout);
}
