// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark's recorded node signature and the form of its last line.
#pragma once

#include <fstream>
#include <regex>
#include <string>

namespace testsupport {

// The last line of a signature file (tests/bench_nodes.txt by default) that is not a comment
// (#); 0 when there is none.
inline unsigned long long benchSignature(const char* path = TARVOLIN_BENCH_NODES) {
    std::ifstream file(path);
    std::string line, number;
    while (std::getline(file, line))
        if (!line.empty() && line[0] != '#') number = line;
    return number.empty() ? 0 : std::stoull(number);
}

// The bench's last line, as engine-testing frameworks read it: nothing before the node
// count, one space between the words.
inline const std::regex& benchLastLine() {
    static const std::regex line("(\\d+) nodes (\\d+) nps");
    return line;
}

}  // namespace testsupport
