// What the program asks of the host's scheduler.
#pragma once

namespace platform::host {

// Asks for short time slices for this thread and the threads it starts:
// the link's steps and the writer's top-ups are short and due at an instant,
// and with the host's default slices a busy program on the same processor
// may keep them waiting some milliseconds. Unprivileged; where the kernel
// does not offer it, nothing changes. Returns whether the kernel took it.
bool askForShortSlices();

// Asks that this thread's timers (and those of the threads it starts) wake it
// when due: the kernel's default lets a wake-up come 50 us late to batch it
// with others, a good part of what a short exchange may be late in all.
bool askForPreciseWakeUps();

// Lets whatever waits for this thread's processor run before the thread
// sleeps. A thread that sleeps having run ahead of its share stays queued
// where it slept until the processor next chooses, and until then a program
// woken there cannot take the processor from a busy one: it waits for the
// scheduler's tick. Giving way first, the thread sleeps even with the others.
// Costs nothing when nothing else waits.
void giveWayBeforeSleeping();

} // namespace platform::host
