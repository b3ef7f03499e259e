// durevu-sim as a process of its own in the background, its standard
// output and error in files, for the tests of what it does as a program.
#pragma once

#include "Support/Process.h"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class SimProcess {
public:
    // Starts durevu-sim with args; its output goes to outFile, its errors to
    // outFile + ".err".
    SimProcess(const std::vector<std::string>& args, const std::string& outFile) : out(outFile)
    {
        std::vector<std::string> words{DUREVU_SIM_BIN};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SimProcess()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool started() const { return pid > 0; }
    // Sends the signal, then waits (at most 10 s) for the exit status; -1
    // when it did not end or ended by a signal.
    int stop(int signal = SIGTERM)
    {
        if (pid <= 0)
            return -1;
        ::kill(pid, signal);
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    std::string output() const { return readFile(out); }
    std::string errors() const { return readFile(out + ".err"); }

private:
    std::string out;
    pid_t pid = -1;
};
