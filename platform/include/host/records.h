// Small files that report on a running program (its status record), and
// what a reader needs to judge them: which host and process wrote one, and
// whether that process still runs.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// This host's name as gethostname gives it; "localhost" without one.
const std::string& hostName();
long processId();
// Whether a process of this host has the number. One that may not be asked
// about (another user's) runs.
bool processRuns(long pid);

// Replaces the file's content through a temporary file beside it and a
// rename, so that a reader sees the old content or the new one, whole. Not
// flushed to the disk: a report of the moment, not data to keep. False when
// it cannot be written, errno saying why.
bool replaceRecord(const std::string& path, std::string_view bytes);
// The same, for a record this process rewrites again and again: the content
// it replaces stays beside it under the temporary name and is overwritten by
// the next one, so that no rewrite frees the file's blocks (where the file
// system discards freed blocks at once, each free waits for the disk). Where
// names cannot be exchanged, as replaceRecord.
bool rewriteRecord(const std::string& path, std::string_view bytes);
// What stays beside a rewritten record goes.
void endRewrites(const std::string& path);
// What a process of this host that no longer runs left beside the record.
void clearLeftovers(const std::string& path);
// The folder, made when missing (its parent must exist). False when it is
// not a folder afterwards.
bool recordFolder(const std::string& path);
// The record and what stays beside it.
void removeRecord(const std::string& path);
// The path with every link resolved; the path as given when it does not exist.
std::string resolvedPath(const std::string& path);

} // namespace platform
