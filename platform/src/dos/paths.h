// DOS drives and paths over the host's file system: the drive table of the
// Vessaro home, the current drive and the current folder of every drive, and
// the resolution of a DOS path to a host path. Shared by the file, profile,
// DOS and host services; nothing here is seen by the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dospath {

// A DOS path taken apart: the drive (1 is A:) and the components from the
// drive's root, with "." and ".." already applied.
struct DosPath {
    int drive = 0;
    std::vector<std::string> components;
};

// A resolved path: the host path, the components in their on-disk spelling
// (where they exist), and whether every component exists.
struct Resolved {
    std::string host;
    DosPath dos;
    bool exists = false;
};

// The host folder behind a drive; empty when the drive does not exist.
// C: falls back to drive_c/ in the home, created on first need.
std::optional<std::string> driveRoot(int drive);

int currentDrive();
void setCurrentDrive(int drive);
// The current folder of a drive, in on-disk spelling.
const std::vector<std::string>& currentFolder(int drive);
void setCurrentFolder(int drive, std::vector<std::string> components);

// Takes a DOS path apart against the current drive and folders. ".." at a
// drive's root stays at the root. Empty for a path without a drive letter
// where one is expected (never), or an empty path.
std::optional<DosPath> parse(std::string_view path);

// Resolves a parsed path on the host. Existing components are matched
// without regard to case, an exact match preferred; from the first missing
// component on, the rest is taken as given. Empty when the drive does not
// exist.
std::optional<Resolved> resolve(const DosPath& path);
std::optional<Resolved> resolve(std::string_view path);

// The on-disk name of an entry of a host folder, matched without regard to
// case: an exact match wins, otherwise the first match in byte order. Empty
// when there is none.
std::optional<std::string> findEntry(const std::string& folder, const std::string& name);

// "C:\A\B" for a parsed path.
std::string dosForm(const DosPath& path);

// ASCII case folding and comparison, as DOS names are compared.
inline char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool equalFolded(std::string_view a, std::string_view b);

// Whether a name matches a DOS wildcard pattern: '*' any run of characters,
// '?' exactly one, without regard to case.
bool wildcardMatch(std::string_view pattern, std::string_view name);

} // namespace platform::dospath
