// The table of device contexts behind HDC handles, and the two calls that
// work on every kind of context.
#include "device_contexts.h"

#include <cstring>
#include <map>

#include "gui_internal.h"

namespace platform::detail {

namespace {
// Owns the contexts. A pointer from findDeviceContext holds until its entry is removed.
std::map<HDC, std::unique_ptr<DeviceContext>> contexts;
TextOutWatch textOutWatch;
} // namespace

HDC addDeviceContext(std::unique_ptr<DeviceContext> dc) {
    // Refused before a handle is drawn, so the table never holds a null context and its users need
    // no check.
    if (dc == nullptr) {
        return 0;
    }
    const HDC hdc = newHandle();
    contexts.emplace(hdc, std::move(dc));
    return hdc;
}

DeviceContext* findDeviceContext(HDC hdc) {
    const auto it = contexts.find(hdc);
    return it == contexts.end() ? nullptr : it->second.get();
}

bool removeDeviceContext(HDC hdc) {
    return contexts.erase(hdc) > 0;
}

void removeDeviceContextsIf(const std::function<bool(DeviceContext&)>& match) {
    // The predicate runs while the map is being walked, so it must not add or remove contexts
    // itself.
    std::erase_if(contexts, [&](auto& entry) { return match(*entry.second); });
}

void setTextOutWatch(TextOutWatch watch) {
    textOutWatch = std::move(watch);
}

} // namespace platform::detail

using namespace platform::detail;

BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* tm) {
    DeviceContext* dc = findDeviceContext(hdc);
    if (dc == nullptr || tm == nullptr) {
        return FALSE;
    }
    return dc->textMetrics(tm) ? TRUE : FALSE;
}

BOOL TextOut(HDC hdc, int x, int y, const char* text, int count) {
    if (text == nullptr || count < 0) {
        count = 0;
    }
    const std::string_view s(text != nullptr ? text : "", static_cast<std::size_t>(count));
    // The watch sees the text even when the handle is stale or the drawing fails.
    if (textOutWatch) {
        textOutWatch(hdc, x, y, s);
    }
    // Looked up after the watch has run, so that a context removed by it is not used through an
    // old pointer.
    DeviceContext* dc = findDeviceContext(hdc);
    return dc != nullptr && dc->textOut(x, y, s) ? TRUE : FALSE;
}
