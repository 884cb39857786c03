// Device contexts behind HDC handles. The window services provide one kind
// (drawing into a window's back buffer), the printing services another
// (a page of a printout); TextOut, GetTextMetrics and Escape reach either
// through this interface.
#pragma once

#include <memory>
#include <string_view>

#include "win/user.h"

namespace platform::detail {

class DeviceContext {
  public:
    virtual ~DeviceContext() = default;
    virtual bool textMetrics(TEXTMETRIC* tm) = 0;
    virtual bool textOut(int x, int y, std::string_view text) = 0;
    // Printer escapes; a display context knows none.
    virtual int escape(int /*escape*/, int /*count*/, const void* /*in*/, void* /*out*/) {
        return -1;
    }
};

// Registers a device context and gives its handle; the table owns it.
HDC addDeviceContext(std::unique_ptr<DeviceContext> dc);
// nullptr for a stale or unknown handle.
DeviceContext* findDeviceContext(HDC hdc);
// Destroys the context; later lookups of the handle give nullptr.
bool removeDeviceContext(HDC hdc);

} // namespace platform::detail
