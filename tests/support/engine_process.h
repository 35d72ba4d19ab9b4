// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a program with its standard streams on pipes: write lines, read lines with a timeout,
// close the input, wait for the exit status. A hung program is killed instead of hanging
// the test; every wait has a deadline. A Windows program (".exe") runs under Wine, and the
// CR LF line ends of its output and errors read as newlines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

inline double monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

inline bool isWindowsProgram(const std::string& path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
}

class EngineProcess {
public:
    // Runs in workingDirectory when one is given.
    explicit EngineProcess(const std::string& path, const std::vector<std::string>& args = {},
                           const std::string& workingDirectory = "")
        : crlf_(isWindowsProgram(path)) {
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2], err[2];
        if (pipe(in) != 0) return;
        if (pipe(out) != 0) {
            closeBoth(in);
            return;
        }
        if (pipe(err) != 0) {
            closeBoth(in);
            closeBoth(out);
            return;
        }
        std::vector<std::string> words{path};
        if (crlf_) {
            const char* wine = getenv("TARVOLIN_WINE");
            words.insert(words.begin(), wine ? wine : "wine");
        }
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(127);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        if (pid_ < 0) {
            close(in[1]);
            close(out[0]);
            close(err[0]);
            return;
        }
        input_ = in[1];
        output_ = out[0];
        errors_ = err[0];
    }

    ~EngineProcess() {
        closeInput();
        if (pid_ > 0) waitExit(3000);
        closeFd(output_);
        closeFd(errors_);
    }

    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    static constexpr int KILLED = -1;

    bool started() const { return pid_ > 0 && input_ >= 0; }
    pid_t pid() const { return pid_; }

    // Output is read as written, CR LF included; call before the first read.
    void keepLineEnds() { crlf_ = false; }

    // Writes the text as it is (no newline added); false when the pipe is closed.
    bool sendRaw(const std::string& text) {
        size_t done = 0;
        while (input_ >= 0 && done < text.size()) {
            ssize_t n = write(input_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return input_ >= 0;
    }

    bool send(const std::string& line) { return sendRaw(line + "\n"); }

    void closeInput() { closeFd(input_); }

    // Next line of standard output without its newline; false on timeout or end of output.
    bool readLine(std::string& line, int timeoutMs) {
        double deadline = monotonicMs() + timeoutMs;
        for (;;) {
            size_t end = outBuffer_.find('\n');
            if (end != std::string::npos) {
                line = outBuffer_.substr(0, end);
                outBuffer_.erase(0, end + 1);
                return true;
            }
            if (outClosed_ || !pump(deadline)) return false;
        }
    }

    // True once the program has closed its output and every whole line has been read.
    bool outputEnded() const { return outClosed_ && outBuffer_.find('\n') == std::string::npos; }

    // Reads lines until one starts with the prefix; every line read (that one included) is
    // appended to lines. False on timeout or end of output.
    bool readUntil(const std::string& prefix, std::vector<std::string>& lines, int timeoutMs) {
        double deadline = monotonicMs() + timeoutMs;
        std::string line;
        while (readLine(line, int(deadline - monotonicMs()) + 1)) {
            lines.push_back(line);
            if (line.compare(0, prefix.size(), prefix) == 0) return true;
        }
        return false;
    }

    // Everything on standard output until the program closes it (or the deadline passes),
    // including a last line without newline, split into lines.
    std::vector<std::string> readToEnd(int timeoutMs) {
        double deadline = monotonicMs() + timeoutMs;
        while (!outClosed_ && pump(deadline)) {
        }
        std::string text = outBuffer_;
        outBuffer_.clear();
        return splitLines(text);
    }

    // Output that is already buffered or arrives within the time, without waiting for more.
    std::string pendingOutput(int waitMs) {
        double deadline = monotonicMs() + waitMs;
        while (pump(deadline)) {
        }
        std::string text = outBuffer_;
        outBuffer_.clear();
        return text;
    }

    // The raw standard output until the program closes it or the deadline passes.
    std::string rawOutputToEnd(int timeoutMs) {
        double deadline = monotonicMs() + timeoutMs;
        while (!outClosed_ && pump(deadline)) {
        }
        std::string text = outBuffer_;
        outBuffer_.clear();
        return text;
    }

    // Standard error collected so far (pumped while reading standard output).
    std::string errorOutput(int waitMs = 0) {
        double deadline = monotonicMs() + waitMs;
        while (!errClosed_ && pump(deadline)) {
        }
        return errBuffer_;
    }

    // Exit status (0..255) once the program ends; on timeout it is killed and KILLED is
    // returned. A program killed by a signal also gives KILLED.
    int waitExit(int timeoutMs) {
        if (pid_ <= 0) return KILLED;
        if (exited_) return status_;
        double deadline = monotonicMs() + timeoutMs;
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) return finish(status);
            if (r < 0 && errno != EINTR) return finishKilled();
            if (monotonicMs() >= deadline) break;
            // Keep the pipes drained so that a chatty program cannot block on a full pipe.
            if (!pump(monotonicMs() + 5)) usleep(2000);
        }
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exited_ = true;
        status_ = KILLED;
        return status_;
    }

    static std::vector<std::string> splitLines(const std::string& text) {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

private:
    // Waits until the deadline for data on either pipe and appends it to its buffer; false
    // when nothing more can arrive before the deadline (timeout or both pipes closed).
    bool pump(double deadline) {
        for (;;) {
            pollfd fds[2];
            int count = 0;
            if (!outClosed_ && output_ >= 0) fds[count++] = {output_, POLLIN, 0};
            if (!errClosed_ && errors_ >= 0) fds[count++] = {errors_, POLLIN, 0};
            if (count == 0) return false;
            int wait = int(deadline - monotonicMs());
            if (wait < 0) wait = 0;
            int ready = poll(fds, nfds_t(count), wait);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            bool gotOutput = false;
            for (int i = 0; i < count; i++) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                bool isOut = fds[i].fd == output_;
                char chunk[4096];
                ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    (isOut ? outClosed_ : errClosed_) = true;
                    if (isOut) gotOutput = true;
                    continue;
                }
                std::string& buffer = isOut ? outBuffer_ : errBuffer_;
                buffer.append(chunk, size_t(n));
                if (crlf_) dropCarriageReturns(buffer);
                if (isOut) gotOutput = true;
            }
            if (gotOutput) return true;
        }
    }

    // CR LF becomes LF; a CR at the end waits for what follows it.
    static void dropCarriageReturns(std::string& text) {
        size_t kept = 0;
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            text[kept++] = text[i];
        }
        text.resize(kept);
    }

    int finish(int status) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : KILLED;
        return status_;
    }
    int finishKilled() {
        exited_ = true;
        status_ = KILLED;
        return status_;
    }

    static void closeBoth(int fds[2]) {
        close(fds[0]);
        close(fds[1]);
    }
    static void closeFd(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    bool crlf_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    bool outClosed_ = false;
    bool errClosed_ = false;
    bool exited_ = false;
    int status_ = KILLED;
    std::string outBuffer_;
    std::string errBuffer_;
};

// Reads a program's standard output on a thread of its own and keeps every line, so that a
// test can wait for the line it needs and still see all that came before and after it.
// Nothing else may read the program's output while the log lives; the program must outlive it.
class LineLog {
public:
    explicit LineLog(EngineProcess& engine) : engine_(engine), reader_([this] { readLines(); }) {}
    ~LineLog() {
        stopping_ = true;
        reader_.join();
    }
    LineLog(const LineLog&) = delete;
    LineLog& operator=(const LineLog&) = delete;

    // Index of the first line from index from on that starts with the prefix, waiting up to
    // the time for it; -1 when it does not come.
    int waitFor(const std::string& prefix, int timeoutMs, size_t from = 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        size_t next = from;
        int found = -1;
        auto seen = [&] {
            for (; found < 0 && next < lines_.size(); next++)
                if (lines_[next].compare(0, prefix.size(), prefix) == 0) found = int(next);
            return found >= 0 || ended_;
        };
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), seen);
        return found;
    }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    void readLines() {
        std::string line;
        while (!stopping_ && !engine_.outputEnded()) {
            if (!engine_.readLine(line, 50)) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    EngineProcess& engine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::atomic<bool> stopping_{false};
    std::thread reader_;  // last: it starts once everything above is ready
};

// What a program wrote and its exit status, after it ran to its end.
struct ProgramRun {
    int status;
    std::string output;
    std::string errors;
};

// Runs a program on the given input (closed after it) until it ends or the time is up.
// keepLineEnds: CR LF is kept in the output of a Windows program.
inline ProgramRun runToEnd(const std::string& path, const std::vector<std::string>& args,
                           const std::string& input = "", int timeoutMs = 60000,
                           bool keepLineEnds = false) {
    EngineProcess engine(path, args);
    if (keepLineEnds) engine.keepLineEnds();
    engine.sendRaw(input);
    engine.closeInput();
    ProgramRun run;
    run.output = engine.rawOutputToEnd(timeoutMs);
    run.status = engine.waitExit(5000);
    run.errors = engine.errorOutput(1000);
    return run;
}

// The Windows cross-build whose programs the tests drive instead of this tree's, when the
// environment names one (the tests labelled windows); null otherwise.
inline const char* windowsBuildDir() { return getenv("TARVOLIN_WINDOWS_DIR"); }

#if defined(TARVOLIN_BIN_DIR)
// One of the engine programs under test: "tarvolin", "tarvolin-popcnt", ...
inline std::string engineBinary(const std::string& name = "tarvolin") {
    if (const char* windows = windowsBuildDir()) return std::string(windows) + "/" + name + ".exe";
    return std::string(TARVOLIN_BIN_DIR) + "/" + name;
}
#endif

// Sends the lines and then "isready"; the lines printed before "readyok" go to output.
// isready is answered during a search, so after a go command (other than "go perft") its
// best-move line is read before the next line goes. False when "readyok" or a best move
// does not arrive in time.
inline bool converse(EngineProcess& engine, const std::vector<std::string>& lines,
                     std::vector<std::string>& output, int timeoutMs = 10000) {
    output.clear();
    for (const std::string& line : lines) {
        engine.send(line);
        bool searches = line.rfind("go", 0) == 0 && line.rfind("go perft", 0) != 0;
        if (searches && !engine.readUntil("bestmove", output, timeoutMs)) return false;
    }
    engine.send("isready");
    if (!engine.readUntil("readyok", output, timeoutMs)) return false;
    if (output.back() != "readyok") return false;
    output.pop_back();
    return true;
}

}  // namespace testsupport
