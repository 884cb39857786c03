/*
 * Lets a process running as root take on the user and groups of a folder's owner. It cannot go
 * back, since real, effective and saved ids are all set. If the process is not root, or the folder
 * is missing or root's own, nothing changes.
 */
#include "host/folder_owner.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

platform::FolderOwner platform::becomeOwnerOf(const std::string& hostFolder) {
    FolderOwner owner;
    struct stat st {};
    if (::geteuid() != 0 || ::stat(hostFolder.c_str(), &st) != 0 || st.st_uid == 0) {
        return owner;
    }
    owner.uid = static_cast<long>(st.st_uid);
    gid_t gid = st.st_gid;
    const passwd* pw = ::getpwuid(st.st_uid);
    if (pw != nullptr && pw->pw_name != nullptr) {
        owner.name = pw->pw_name;
        gid = pw->pw_gid;
    }
    // An owner without an account entry has no name to look groups up by, so the folder's group
    // becomes the only one.
    const bool groups = !owner.name.empty() ? ::initgroups(owner.name.c_str(), gid) == 0
                                            : ::setgroups(1, &gid) == 0;
    // The group first: once the user is set, no group can be taken.
    if (!groups || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(st.st_uid, st.st_uid, st.st_uid) != 0) {
        owner.failed = true;
        return owner;
    }
    owner.changed = true;
    return owner;
}
