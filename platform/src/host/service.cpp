/*
 * Keeps one process-wide flag, off until setServiceMode turns it on.
 */
#include "host/host.h"

namespace {
bool service = false;
} // namespace

bool platform::serviceMode() {
    return service;
}

void platform::setServiceMode(bool on) {
    service = on;
}
