/*
 * Starts a program with a chosen environment and its output sent to files, either in the
 * background or run to its end under a time limit. The blocking form builds on the background one:
 * it gives it two files in a temporary folder, polls for the exit, then reads both files back and
 * removes the folder.
 */
#include "support/tool_run.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vxtest {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

pid_t startTool(const std::string& exe, const std::vector<std::string>& args,
                const std::vector<std::string>& environment, const std::string& outFile,
                const std::string& errFile) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Dropped before the caller's entries are added, so a test can still pass a display of its
        // own.
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=")) {
            continue;
        }
        env.push_back(entry);
    }
    for (const std::string& added : environment) {
        // The key keeps its "=", so "HOME=" does not also remove "HOMEDIR=x". Each entry must
        // contain one: without it the key is empty and matches every variable.
        const std::string key = added.substr(0, added.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(key); });
        env.push_back(added);
    }
    // The pointers in argv and envp point into these strings, so neither vector of strings may
    // change once they are taken.
    std::vector<std::string> argvText{exe};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const auto redirect = [](const std::string& path, int fd, int flags) {
        const int opened = ::open(path.c_str(), flags, 0644);
        if (opened >= 0) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    };
    redirect("/dev/null", 0, O_RDONLY);
    redirect(outFile, 1, O_WRONLY | O_CREAT | O_TRUNC);
    redirect(errFile, 2, O_WRONLY | O_CREAT | O_TRUNC);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

ToolResult runTool(const std::string& exe, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment, int timeout_ms) {
    char folder[] = "/tmp/vx-tool-XXXXXX";
    ToolResult result;
    if (::mkdtemp(folder) == nullptr) {
        return result;
    }
    const std::string out = std::string(folder) + "/out";
    const std::string err = std::string(folder) + "/err";
    const pid_t pid = startTool(exe, args, environment, out, err);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    // waitpid() gives 0 while the child runs and reaps it once it has ended, so status is then
    // final.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // Marks the timeout, so result.status keeps its -1. What the tool wrote before the
            // kill is still collected below.
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (status != -1) {
        // A tool ended by SIGSEGV (11) gives 139; one that could not be executed gives 127.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = slurp(out);
    result.err = slurp(err);
    std::filesystem::remove_all(folder);
    return result;
}

} // namespace vxtest
