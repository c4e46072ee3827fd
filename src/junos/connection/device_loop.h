// One thread that watches the devices' sockets for the calls waiting on them. A call that finds
// nothing to read (or no room to write) registers its socket with the events it waits for and
// waits on its Waiter, which on a fiber leaves the call's thread to other calls; the loop polls
// every registered socket and wakes each waiter whose socket is ready. The loop does no I/O on a
// socket itself: the woken call reads and writes on its own thread, so a session's SSH library
// calls stay with the one call that holds the session's turn.
#pragma once

#include <poll.h>

#include "utils/clock.h"
#include "utils/waiter.h"

namespace kyt::junos {

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), or `waiter` is woken for another
// reason, or `deadline` (on the waiter's clock) passes: the events seen, 0 when none. `fd` must
// stay open until this returns. Without the loop's thread (it could not start), the calling
// thread polls the socket itself, in slices so that a wake is noticed soon.
short WaitForSocket(int fd, short events, Waiter& waiter, Clock::TimePoint deadline);

// Starts the loop's thread (and its one descriptor) now, where the first wait would otherwise.
void StartDeviceLoop();

}  // namespace kyt::junos
