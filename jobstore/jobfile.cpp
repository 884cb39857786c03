#include "jobstore/jobfile.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "jobstore/history.h"
#include "jobstore/joblist.h"
#include "win/dos.h"
#include "win/kernel.h"

namespace vx::jobstore {

namespace {

constexpr const char* COPY_BASE = "copy";

// "NNN.vxo" or the history's "copy": the bases the program writes under.
bool knownBase(const std::string& base) {
    return base == COPY_BASE || (base.size() == 7 && isDigit(base[0]) && isDigit(base[1]) &&
                                 isDigit(base[2]) && base.compare(3, 4, JOB_EXTENSION) == 0);
}

// The program's temporary files among the hidden names of a folder.
void removeLeftoversIn(const std::string& folder) {
    const std::string pattern = (folder.empty() ? "" : folder + "\\") + ".*" + JOB_TEMP_SUFFIX;
    std::vector<std::string> gone;
    find_t found;
    for (unsigned rc = _dos_findfirst(pattern.c_str(), _A_NORMAL | _A_HIDDEN, &found); rc == 0;
         rc = _dos_findnext(&found)) {
        std::string tag;
        if (temporaryWriter(found.name, tag) && (tag.empty() || DosWriterGone(tag.c_str()))) {
            gone.push_back(found.name);
        }
    }
    for (const std::string& name : gone) {
        DosDelete((folder.empty() ? name : folder + "\\" + name).c_str());
    }
}

} // namespace

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool equalsIgnoringCase(const char* a, const char* b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (lower(*a) != lower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

std::array<char, 16> jobFileName(int jobNumber) {
    std::array<char, 16> name{};
    std::snprintf(name.data(), name.size(), JOB_NAME_FORMAT, jobNumber & 0xFF, JOB_EXTENSION);
    return name;
}

std::string temporaryName(const std::string& folder, const char* base) {
    char tag[DOS_WRITER_TAG_SIZE];
    DosWriterTag(tag, sizeof tag);
    return (folder.empty() ? "" : folder + "\\") + "." + base + "." + tag + JOB_TEMP_SUFFIX;
}

std::string jobTempName(int jobNumber) {
    return temporaryName("", jobFileName(jobNumber).data());
}

bool temporaryWriter(const std::string& name, std::string& tag) {
    const std::size_t suffix = std::strlen(JOB_TEMP_SUFFIX);
    if (name.size() < 2 + suffix || name[0] != '.' ||
        name.compare(name.size() - suffix, suffix, JOB_TEMP_SUFFIX) != 0) {
        return false;
    }
    const std::string middle = name.substr(1, name.size() - 1 - suffix);
    tag.clear();
    if (knownBase(middle)) {
        return true;
    }
    // BASE.PID-N@HOST: the tag begins at the dot before the process number.
    const std::size_t at = middle.find('@');
    if (at == std::string::npos) {
        return false;
    }
    std::size_t i = at;
    const auto digitsBack = [&] {
        const std::size_t end = i;
        while (i > 0 && isDigit(middle[i - 1])) {
            --i;
        }
        return i < end;
    };
    if (!digitsBack() || i == 0 || middle[i - 1] != '-') {
        return false;
    }
    --i;
    if (!digitsBack() || i == 0 || middle[i - 1] != '.') {
        return false;
    }
    if (!knownBase(middle.substr(0, i - 1))) {
        return false;
    }
    tag = middle.substr(i);
    return true;
}

void removeLeftovers() {
    removeLeftoversIn("");
    if (historyUsable()) {
        removeLeftoversIn(HISTORY_FOLDER);
    }
}

void fixUpTitle(BYTE* job, int jobNumber) {
    job[1 + job[0]] = 0;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", jobNumber);
    std::memcpy(job + 1, digits, 3);
}

bool writeJobFile(int jobNumber, const BYTE* data, UINT size, BeforeReplace beforeReplace,
                  Replace replace) {
    const auto name = jobFileName(jobNumber);
    const unsigned there = DosEntryKind(name.data()) & ~DOS_ENTRY_LINK;
    if (there == DOS_ENTRY_FOLDER || there == DOS_ENTRY_OTHER ||
        (replace == Replace::Never && there != DOS_ENTRY_NONE)) {
        return false;
    }
    const std::string temp = jobTempName(jobNumber);
    OFSTRUCT of;
    const HFILE file = OpenFile(temp.c_str(), &of, OF_CREATE | OF_CREATE_NEW | OF_WRITE);
    if (file == HFILE_ERROR) {
        return false;
    }
    bool good = size == 0 || _lwrite(file, data, size) == size;
    good = good && _lcommit(file) == 0;
    good = _lclose(file) != HFILE_ERROR && good;
    if (good && beforeReplace && there == DOS_ENTRY_FILE) {
        beforeReplace(jobNumber, data, size);
    }
    if (good) {
        good = (replace == Replace::Never ? DosRenameNew(temp.c_str(), name.data())
                                          : DosRename(temp.c_str(), name.data())) == 0;
    }
    if (!good) {
        DosDelete(temp.c_str());
    }
    return good;
}

} // namespace vx::jobstore
