// The display going away under the running program (the X server killed or
// restarted, a log-out that ends the server before its clients): Qt says so
// in a warning and then ends the process from inside its event loop. Before
// it does, the program ends as at a session end, with the cause in the log:
// the line closed cleanly and the status record saying it stopped.
#include <QGuiApplication>
#include <cstdlib>

#include "gui_internal.h"
#include "host/host.h"
#include "host/log.h"

#ifdef VX_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace platform::detail {

bool displayConnectionBroken() {
#ifdef VX_HAVE_XCB
    if (QGuiApplication::platformName() == "xcb") {
        if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
            xcb_connection_t* connection = x11->connection();
            return connection != nullptr && xcb_connection_has_error(connection) != 0;
        }
    }
#endif
    return false;
}

void endForLostDisplay(const char* remark) {
    const char* name = std::getenv("DISPLAY");
    platform::log::write(platform::log::Level::Error, "the display %s went away: ending (Qt: %s)",
                         name != nullptr ? name : "", remark);
    runSessionEnd();
    // Qt's own end would run the static destructors next; nothing of them is
    // needed once the windows have been told.
    std::_Exit(EXIT_UNAVAILABLE);
}

} // namespace platform::detail
