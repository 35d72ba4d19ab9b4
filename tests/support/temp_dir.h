// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch directories and linked files that work on Linux and on Windows.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace testsupport {

// A new directory under the system's temporary directory; its name starts with prefix.
inline std::filesystem::path makeTempDirectory(const std::string& prefix) {
    std::random_device seed;
    for (;;) {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / (prefix + std::to_string(seed()));
        if (std::filesystem::create_directory(path)) return path;
    }
}

// A symbolic link to target, or a copy where the system's library has no symbolic links;
// the copy is writable, so that it can be removed again on Windows.
inline void linkOrCopy(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    if (!error) return;
    std::filesystem::copy_file(target, link);
    std::filesystem::permissions(link, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

}  // namespace testsupport
