// Profile files (INI): read afresh on every call, never written. A bare name
// lives in the home's windows/ folder; anything else is a DOS path.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "host/host.h"
#include "paths.h"
#include "win/kernel.h"

namespace {

namespace dp = platform::dospath;

// Any section header gives one of these with an empty key, even where keys follow it. A key line
// with an empty key is dropped while reading, so key.empty() is a sure test for a header.
struct Line {
    std::string section; // the section this key belongs to
    std::string key;
    std::string value;
    int number = 0; // of the line in the file, from 1
};

// Gives a view into the caller's characters, so the text must outlive the result. Taking '\r' as
// blank is what removes the carriage return of a CR LF line, since the file is read in binary
// mode.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// One slash, backslash or colon is enough to make the name a DOS path. A bare name is matched
// without regard to case and comes back in its on-disk spelling; no entry gives nullopt. fileName
// must not be null, which the callers check.
std::optional<std::string> profilePath(const char* fileName) {
    const std::string_view name = fileName;
    if (name.find_first_of("\\/:") != std::string_view::npos) {
        return platform::hostPath(name);
    }
    const std::string folder = platform::homeDir() + "/windows";
    const std::optional<std::string> found = dp::findEntry(folder, std::string(name));
    if (!found) {
        return std::nullopt;
    }
    return folder + "/" + *found;
}

// Every key line of the file, with the section it stands in; headers of
// empty sections appear as lines without a key. Empty when there is no file.
// `wide`, when given, tells whether the file begins with UTF-16's mark.
std::optional<std::vector<Line>> readProfile(const char* fileName, bool* wide = nullptr) {
    const std::optional<std::string> path = profilePath(fileName);
    if (!path) {
        return std::nullopt;
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<Line> lines;
    std::string section;
    bool inSection = false;
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        // The mark some editors put first in a file they save as UTF-8
        // (Notepad does) would hide the first section's header.
        constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";
        if (number == 1 && raw.starts_with(UTF8_MARK)) {
            raw.erase(0, UTF8_MARK.size());
        }
        if (number == 1 && wide != nullptr) {
            // Either way round.
            *wide = raw.starts_with("\xFF\xFE") || raw.starts_with("\xFE\xFF");
        }
        const std::string_view text = trimmed(raw);
        if (text.empty() || text.front() == ';') {
            continue;
        }
        if (text.front() == '[') {
            const std::size_t close = text.find(']');
            section = std::string(trimmed(text.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
            inSection = true;
            lines.push_back({section, {}, {}, number});
            continue;
        }
        const std::size_t equals = text.find('=');
        if (!inSection || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trimmed(text.substr(0, equals));
        if (key.empty()) {
            continue;
        }
        lines.push_back(
            {section, std::string(key), std::string(trimmed(text.substr(equals + 1))), number});
    }
    return lines;
}

// Needs a size of at least 1, as size - 1 is turned into an unsigned number. "hello" into 4 bytes
// leaves "hel" and its zero, and gives 3.
int copyText(std::string_view text, char* buffer, int size) {
    const std::size_t count = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

// Names, each with its zero, the list with one more. Only whole names are
// given: a cut name would be a key that does not exist.
int copyList(const std::vector<std::string>& names, char* buffer, int size) {
    std::size_t used = 0;
    const auto room = static_cast<std::size_t>(size);
    for (const std::string& name : names) {
        // The 2 is for the name's own zero and the one that ends the list. With size 10, "Key1"
        // needs 6 and leaves used at 5; "Key2" would need 11, so the list stops there.
        if (used + name.size() + 2 > room) {
            break;
        }
        std::memcpy(buffer + used, name.c_str(), name.size() + 1);
        used += name.size() + 1;
    }
    // The loop has kept a byte for this zero. An empty list gets two zeros when the buffer has
    // room for them, so a reader that skips from name to name finds the end there too.
    buffer[used] = '\0';
    if (used + 1 < room) {
        buffer[used + 1] = '\0';
    }
    // Counts the zero behind each name but not the one that ends the list.
    return static_cast<int>(used);
}

// Keeps the spelling and the place of the first occurrence; later ones that differ in case alone
// are dropped.
void addOnce(std::vector<std::string>& names, const std::string& name) {
    const bool present = std::any_of(
        names.begin(), names.end(), [&](const std::string& n) { return dp::equalFolded(n, name); });
    if (!present) {
        names.push_back(name);
    }
}

} // namespace

platform::ProfileSource platform::profileSource(const char* fileName, const char* section,
                                                const char* key) {
    ProfileSource source;
    if (fileName == nullptr) {
        return source;
    }
    const std::optional<std::string> path = profilePath(fileName);
    source.path = path ? *path : platform::homeDir() + "/windows/" + fileName;
    const std::optional<std::vector<Line>> lines = readProfile(fileName, &source.wide);
    source.exists = lines.has_value();
    if (!lines || section == nullptr) {
        return source;
    }
    for (const Line& line : *lines) {
        if (dp::equalFolded(line.section, section) &&
            (key == nullptr ? line.key.empty() : dp::equalFolded(line.key, key))) {
            source.line = line.number;
            break;
        }
    }
    return source;
}

// A null section lists the sections, a null key lists the keys of a section, and otherwise one
// value is copied. The result is the number of characters written without the last zero.
int GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                            char* buffer, int size, const char* fileName) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    const std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
    const std::optional<std::vector<Line>> lines =
        fileName != nullptr ? readProfile(fileName) : std::nullopt;
    if (lines && section == nullptr) {
        std::vector<std::string> sections;
        for (const Line& line : *lines) {
            // Header lines count too, so a section without keys is listed, and a section that
            // appears twice is listed once.
            addOnce(sections, line.section);
        }
        return copyList(sections, buffer, size);
    }
    if (lines && key == nullptr) {
        std::vector<std::string> keys;
        // Tells a section without keys, which gives an empty list, from a missing one, which gives
        // the default.
        bool found = false;
        for (const Line& line : *lines) {
            if (dp::equalFolded(line.section, section)) {
                found = true;
                if (!line.key.empty()) {
                    addOnce(keys, line.key);
                }
            }
        }
        if (found) {
            return copyList(keys, buffer, size);
        }
    }
    if (lines && section != nullptr && key != nullptr) {
        for (const Line& line : *lines) {
            if (!line.key.empty() && dp::equalFolded(line.section, section) &&
                dp::equalFolded(line.key, key)) {
                // An empty value is still a find: "Key=" gives "" and 0, not the default.
                return copyText(line.value, buffer, size);
            }
        }
    }
    if (key == nullptr || section == nullptr) {
        // A missing list is the default as a list of one name.
        std::vector<std::string> names;
        // An empty default must give an empty list, not a list holding one empty name.
        if (!fallback.empty()) {
            names.emplace_back(fallback);
        }
        return copyList(names, buffer, size);
    }
    return copyText(fallback, buffer, size);
}

// The bare name sends the lookup to the home's windows/ folder, where any case of the name is
// found.
int GetProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                     int size) {
    return GetPrivateProfileString(section, key, defaultValue, buffer, size, "win.ini");
}
