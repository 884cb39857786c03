/*
 * Builds a throwaway directory tree, points VESSARO_HOME at it, and undoes both on destruction.
 * The constructor saves the earlier value before replacing it; the destructor restores or unsets
 * the variable before deleting the tree. The member helpers place profiles and drive entries under
 * that tree, while the static ones work on whatever host path they are given.
 */
#include "support/home.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vxtest {

TempHome::TempHome() {
    if (const char* old = std::getenv("VESSARO_HOME")) {
        hadHome_ = true;
        // Copied into a string, because the setenv below may invalidate the pointer from getenv.
        savedHome_ = old;
    }
    std::string pattern = (fs::temp_directory_path() / "vessaro-home-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary home");
    }
    path_ = pattern;
    fs::create_directories(path_ + "/windows");
    fs::create_directories(path_ + "/dosdevices");
    fs::create_directories(path_ + "/drive_c");
    ::setenv("VESSARO_HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
    if (hadHome_) {
        ::setenv("VESSARO_HOME", savedHome_.c_str(), 1);
    } else {
        ::unsetenv("VESSARO_HOME");
    }
    std::error_code ignored;
    // Symbolic links are removed without being followed, so a linked drive's target outside the
    // tree survives. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    fs::remove_all(path_, ignored);
}

void TempHome::writeProfile(std::string_view name, std::string_view text) const {
    writeFile(path_ + "/windows/" + std::string(name), text);
}

std::string TempHome::linkDrive(char letter, const std::string& target) const {
    makeFolder(target);
    const fs::path link = path_ + "/dosdevices/" + letter + ":";
    std::error_code ignored;
    // An earlier link must go first, since a symbolic link cannot be created over an existing
    // name.
    fs::remove(link, ignored);
    fs::create_directory_symlink(target, link);
    return target;
}

std::string TempHome::folderDrive(char letter) const {
    return makeFolder(path_ + "/dosdevices/" + letter + ":");
}

std::string TempHome::makeFolder(const std::string& hostPath) {
    fs::create_directories(hostPath);
    return hostPath;
}

void TempHome::writeFile(const std::string& hostPath, std::string_view bytes) {
    fs::create_directories(fs::path(hostPath).parent_path());
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempHome::readFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TempHome::jobBytes(std::string_view title, std::string_view data) {
    std::string bytes;
    // Title "AB" with data "J" gives the bytes 02 41 42 00 4A.
    bytes += static_cast<char>(static_cast<unsigned char>(title.size()));
    bytes += title;
    bytes += '\0';
    bytes += data;
    return bytes;
}

void TempHome::writeJob(const std::string& hostPath, std::string_view title,
                        std::string_view data) {
    writeFile(hostPath, jobBytes(title, data));
}

} // namespace vxtest
