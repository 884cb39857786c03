// The window system started offscreen, with the program's resources.
#include "fuzz_support.h"
#include "host/host.h"
#include "res/resources.h"
#include "win/user.h"

void vxfuzz::startServices() {
    static int argc = 1;
    static char name[] = "vessaro-fuzz";
    static char* argv[] = {name, nullptr};
    platform::startup(argc, argv);
    RegisterResources(1, vx::res::programResources());
}
