// Messages on stderr as a Unix tool gives them, and host files read and
// written whole, with the host's reason when that fails.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vxjobs {

// "vxjobs: <message>" on stderr.
void report(const std::string& message);

// How a host file may be reached.
enum class Reach {
    ThroughLinks, // a symbolic link to a regular file is read
    NoLink,       // a symbolic link is refused: nothing out of the folder
};

// The file's bytes, at most limit of them (a file longer than that gives
// limit + 1, so that the caller sees it is too long). Only a regular file is
// read: a named pipe or a device is refused at once, never waited on. "-" is
// standard input. False with the reason.
bool readHostFile(const std::string& path, Reach reach, std::string& bytes, std::size_t limit,
                  std::string& reason);
// Creates or truncates the file and writes the bytes; "-" is standard output.
// False once "vxjobs: <path>: <reason>" is on stderr.
bool writeHostFile(const std::string& path, const std::string& bytes);

// The text of the last failed C library call.
std::string lastError();

// What an entry that is not a regular file is, for messages: "a named pipe".
const char* kindOf(std::filesystem::file_type type);

} // namespace vxjobs
