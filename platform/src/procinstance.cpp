// Procedure instances. No thunks are needed on this platform, but the calls
// are counted so that a test can see every instance released.

#include "win/testing.h"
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

int platform::test::liveProcInstances() {
    return liveInstances;
}
