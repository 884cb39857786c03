// A command-line tool run to its end, its output collected.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vxtest {

struct ToolResult {
    int status = -1; // the exit status; 128 + the signal; -1 when it had to be killed
    std::string out;
    std::string err;
};

// Runs the program with the arguments, the environment entries
// ("NAME=value", "NAME=" for empty) added to this process's own, without any
// display, and standard input from /dev/null. Killed after timeout_ms.
ToolResult runTool(const std::string& exe, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment = {}, int timeout_ms = 30000);

// The same started in the background, its output going to the files.
pid_t startTool(const std::string& exe, const std::vector<std::string>& args,
                const std::vector<std::string>& environment, const std::string& outFile,
                const std::string& errFile);

} // namespace vxtest
