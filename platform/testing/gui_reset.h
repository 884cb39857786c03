// The parts of platform::test::reset() kept beside what they reset.
#pragma once

namespace platform::test {

// Forgets the message boxes and TextOut calls recorded, and stops recording.
void forgetRecords();

} // namespace platform::test
