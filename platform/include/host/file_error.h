// Why the last file service failed: the host's error and the host path it
// met, kept until the next failure or clearFileError. The file services of
// win/kernel.h and win/dos.h set it on every failure they report, so that a
// caller can say why in one line ("/srv/jobs/005.vxo: Permission denied").
#pragma once

#include <string>

namespace platform::host {

struct FileError {
    int code = 0;     // errno; 0 when none was noted
    std::string path; // the host path, empty when the name resolved to none
};

const FileError& lastFileError();
void clearFileError();
// Kept as the last failure; for the platform's own services.
void noteFileError(int code, std::string path);
// Notes a failure the caller found itself, on a DOS name (relative to the
// current folder), as the file services note theirs: by its host path.
void noteFileError(int code, const char* dosName);

} // namespace platform::host
