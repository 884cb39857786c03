// The Qt widgets behind a frame window: the top-level widget, the client
// area that shows the back buffer, the menu bar and the two scroll bars.
#pragma once

#include "gui_internal.h"

namespace platform::detail {

// Builds the widgets of a frame window; the top-level widget goes to
// w.widget. The scroll bars start as the style asks for them.
void buildFrameWidgets(Window& w, bool frameless);

} // namespace platform::detail
