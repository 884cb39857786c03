// The driver's part of platform::test::reset(): every open port is closed and
// every installed in-memory device forgotten.
#pragma once

namespace platform::comm {

void resetForTests();

} // namespace platform::comm
