// The listing of the folder a start read, kept in the home (run/listing) for
// the next start: a start that finds the folder in the very state the last
// one left it in takes the names from there instead of reading a large
// folder again.
#pragma once

#include <memory>
#include <string>
#include <sys/stat.h>

#include "listing.h"

namespace platform::dosfs {

// Keeps the listing for the next start, provided that its folder's last
// change lay well before the listing was read: two changes within one stamp
// of the file system would look like one. For folders of a file system whose
// stamps the kernel keeps itself (kernelSeesAllChanges) only. A failure is
// logged and changes nothing but the next start's speed.
void rememberListing(const Listing& listing);

// The remembered listing of the folder, when the folder is in the state it
// was in when remembered (device, inode, size and both stamps to the
// nanosecond); null otherwise, or when the file is not wholly as written.
std::unique_ptr<Listing> recallListing(const std::string& folder, const struct stat& folderStat);

} // namespace platform::dosfs
