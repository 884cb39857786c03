// What the test process holds in memory, for checks that a flood stays bounded.
#pragma once

namespace vxtest {

// Resident memory of this process in bytes.
long residentBytes();

} // namespace vxtest
