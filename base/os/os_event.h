// Platform layer: event objects over eventfd, the waitable objects that subsystems register with
// the input multiplexer. An event is signalled or not; a manual-reset event stays signalled until
// reset, an auto-reset event is reset by the wait that reports it.
#pragma once

// A new event (non-blocking, close-on-exec eventfd): its handle, or -1 with errno.
int os_event_create(int manual_reset, int initial_state);
int os_event_set(int handle);    // 0 or -1
int os_event_reset(int handle);  // 0 or -1
int os_event_close(int handle);  // 0 or -1
// 1 when the event is signalled now (does not change it), 0 when not, -1 on error.
int os_event_is_set(int handle);
// Called by a wait that reported `handle` signalled: resets it when it is an auto-reset event.
void os_object_waited(int handle);
