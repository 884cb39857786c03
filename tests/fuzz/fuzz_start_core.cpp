// The core services (ports, drives, files, profiles) need no start: a target
// of them alone links no window system.
#include "fuzz_support.h"

void vxfuzz::startServices() {}
