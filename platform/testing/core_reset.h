// The Qt-free part of platform::test::reset().
#pragma once

namespace platform::test {

// Uninstalls every in-memory serial device.
void forgetMemoryComms();
// Uninstalls every modelled UART.
void forgetModelledUarts();

} // namespace platform::test
