// SPDX-License-Identifier: GPL-3.0-or-later
// The data files of the developer programs: regular files only, a directory, FIFO or device
// being refused without waiting on it or reading it, and each read up to the size it had when
// it was opened (a file still being appended to is read as it was then).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Opens the file for reading; its size at the open goes to size. Null, with the reason ("not a
// regular file" or the system's) in reason, when it cannot be read.
FILE* openDataFile(const std::string& path, long long& size, std::string& reason);
// Closes a file opened for reading; false with the reason when a read from it failed.
bool closeDataFile(FILE* file, std::string& reason);

// Appends the whole items of type T in the first size bytes of the open file to items, then
// closes it; false with the reason when a read failed.
template <typename T>
bool readOpenedFile(FILE* file, long long size, std::vector<T>& items, std::string& reason) {
    const size_t first = items.size(), count = size_t(size) / sizeof(T);
    items.resize(first + count);
    const size_t read = count ? fread(items.data() + first, sizeof(T), count, file) : 0;
    items.resize(first + read);
    return closeDataFile(file, reason);
}

// The same for the file of the path, opened as openDataFile does.
template <typename T>
bool readDataFile(const std::string& path, std::vector<T>& items, std::string& reason) {
    long long size;
    FILE* file = openDataFile(path, size, reason);
    return file && readOpenedFile(file, size, items, reason);
}
