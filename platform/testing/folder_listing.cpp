// The kept listing of the folder last searched, for tests that compare a
// mended listing with a fresh reading.
#include "dos/folder_watch.h"
#include "testing/core.h"

void platform::test::forgetFolderListing() {
    platform::dosfs::forgetListing();
}

void platform::test::folderSearchesIdle() {
    platform::dosfs::queueIdle();
}

std::uint64_t platform::test::folderReadings() {
    return platform::dosfs::folderReadings();
}
