/*
 * Keeps one record for the whole program of the last file failure, its code and host path, where
 * each new note overwrites the one before.
 */
#include "host/file_error.h"

#include "dos/paths.h"

namespace platform::host {

namespace {
FileError last;
} // namespace

const FileError& lastFileError() {
    return last;
}

void clearFileError() {
    last = {};
}

void noteFileError(int code, std::string path) {
    last.code = code;
    last.path = std::move(path);
}

void noteFileError(int code, const char* dosName) {
    const std::optional<dospath::Resolved> resolved =
        dosName != nullptr ? dospath::resolve(dosName) : std::nullopt;
    // A name that does not resolve is kept as given, and a null one as an empty path.
    noteFileError(code, resolved ? resolved->host : std::string(dosName ? dosName : ""));
}

} // namespace platform::host
