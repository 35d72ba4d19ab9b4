// SPDX-License-Identifier: GPL-3.0-or-later
// Worker processes of the fuzzers (POSIX): each worker runs in a child process of its own, so
// that a crash or a sanitizer report ends that worker alone.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Runs work(i) for i from 0 to count - 1, each in a child process that exits with the status
// work returns, and waits for them all; the wait status of each child in order.
template <typename Work>
std::vector<int> runProcesses(int count, Work work) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; i++) {
        const pid_t child = fork();
        if (child == 0) _exit(work(i));
        children.push_back(child);
    }
    std::vector<int> statuses;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        statuses.push_back(status);
    }
    return statuses;
}

inline bool endedWell(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The end of a fuzzer's summary line for that many processes with findings.
inline std::string findingsText(int failed) {
    return failed ? std::to_string(failed) + " processes with findings" : "no findings";
}
