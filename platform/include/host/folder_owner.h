// A tool that root runs to write into a folder another user owns (a
// service's job folder) goes on as that user: what it makes there is then
// the owner's, as the owner's own Vessaro would make it. A job file or lock
// file of root's in such a folder would refuse the service ever after.
#pragma once

#include <string>

namespace platform {

struct FolderOwner {
    bool changed = false; // the process now runs as the owner
    bool failed = false;  // it could not; errno says why
    long uid = 0;
    std::string name; // the owner's user name, empty when it has none
};

// Nothing changes unless the process runs as root and the folder belongs to
// another user; then every id of the process becomes the owner's (groups:
// the owner's, else the folder's group), for good.
FolderOwner becomeOwnerOf(const std::string& hostFolder);

} // namespace platform
