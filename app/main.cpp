// The process entry: starts the platform and hands over to WinMain.
#include "app/startup.h"
#include "win/host.h"

int main(int argc, char** argv) {
    platform::startup(argc, argv);
    const int rc = vx::app::WinMain(1, platform::claimInstance() ? 0 : 1, "", 1);
    platform::shutdown();
    return rc;
}
