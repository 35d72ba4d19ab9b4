// SPDX-License-Identifier: GPL-3.0-or-later
// Standard output of a block of code, captured through a file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace testsupport {

// A directory of this process's own, removed at exit: the C library's tmpfile can hand two
// processes the same file under Wine, and one test then reads the other's output.
inline const std::filesystem::path& captureDirectory() {
    struct Directory {
        std::filesystem::path path = makeTempDirectory("tarvolin-capture-");
        ~Directory() {
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
    };
    static const Directory directory;
    return directory.path;
}

template <typename Body>
std::string captureStdout(Body body) {
    static int captures = 0;
    const std::filesystem::path path = captureDirectory() / std::to_string(captures++);
    FILE* file = fopen(path.string().c_str(), "w+b");
    EXPECT_NE(file, nullptr) << path;
    if (!file) return "";
    fflush(stdout);
    int saved = dup(fileno(stdout));
    dup2(fileno(file), fileno(stdout));
    body();
    fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::string text;
    rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    fclose(file);
    std::filesystem::remove(path);
    return text;
}

}  // namespace testsupport
