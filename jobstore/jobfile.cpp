#include "jobstore/jobfile.h"

#include <cstdio>
#include <cstring>

#include "jobstore/joblist.h"
#include "win/dos.h"
#include "win/kernel.h"

namespace vx::jobstore {

std::array<char, 16> jobFileName(int jobNumber) {
    std::array<char, 16> name{};
    std::snprintf(name.data(), name.size(), JOB_NAME_FORMAT, jobNumber & 0xFF, JOB_EXTENSION);
    return name;
}

std::array<char, 24> jobTempName(int jobNumber) {
    std::array<char, 24> name{};
    std::snprintf(name.data(), name.size(), ".%s%s", jobFileName(jobNumber).data(),
                  JOB_TEMP_SUFFIX);
    return name;
}

void fixUpTitle(BYTE* job, int jobNumber) {
    job[1 + job[0]] = 0;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", jobNumber);
    std::memcpy(job + 1, digits, 3);
}

bool writeJobFile(int jobNumber, const BYTE* data, UINT size, void (*beforeReplace)(int)) {
    const auto name = jobFileName(jobNumber);
    const auto temp = jobTempName(jobNumber);
    // A crash during an earlier save of this number may have left one.
    DosDelete(temp.data());

    OFSTRUCT of;
    const HFILE file = OpenFile(temp.data(), &of, OF_CREATE | OF_WRITE);
    if (file == HFILE_ERROR) {
        return false;
    }
    bool good = size == 0 || _lwrite(file, data, size) == size;
    good = good && _lcommit(file) == 0;
    good = _lclose(file) != HFILE_ERROR && good;
    if (good && beforeReplace) {
        beforeReplace(jobNumber);
    }
    good = good && DosRename(temp.data(), name.data()) == 0;
    if (!good) {
        DosDelete(temp.data());
    }
    return good;
}

} // namespace vx::jobstore
