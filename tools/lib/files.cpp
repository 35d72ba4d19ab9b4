// SPDX-License-Identifier: GPL-3.0-or-later
// Opening and reading the developer programs' data files.
#include "tools/lib/files.h"

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

// Opens and closes data files, giving failures as text; the caller reads in between, and closing
// reports any read error.
FILE* openDataFile(const std::string& path, long long& size, std::string& reason) {
    FILE* file;
    errno = 0;
    const FileOpening opening = openRegularFile(path.c_str(), file, size);
    if (opening == FILE_NOT_REGULAR) reason = "not a regular file";
    if (opening == FILE_NOT_OPENED) reason = strerror(errno);
    return file;
}

bool closeDataFile(FILE* file, std::string& reason) {
    // The error flag and errno are taken before fclose, which ends the stream and may change
    // errno.
    const bool failed = ferror(file) != 0;
    if (failed) reason = strerror(errno);
    fclose(file);
    return !failed;
}
