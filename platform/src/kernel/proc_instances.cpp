// Procedure instances. No thunks are needed on this platform, but the calls
// are counted so that every instance released can be seen.
#include "live_counts.h"
#include "win/user.h"

namespace {
int liveInstances = 0;
}

FARPROC MakeProcInstance(FARPROC proc, HINSTANCE) {
    if (proc != nullptr) {
        ++liveInstances;
    }
    return proc;
}

void FreeProcInstance(FARPROC proc) {
    if (proc != nullptr && liveInstances > 0) {
        --liveInstances;
    }
}

int platform::kernel::liveProcInstanceCount() {
    return liveInstances;
}
