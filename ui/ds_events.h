// The display server's side of the events: the wire form of an event record (its twelve
// little-endian words), the reader of the display-server input stream that posts the events it
// decodes, the input selection and signal handling the event built-ins call, and the null
// display server's input end (connect mode 4), through which its events reach the client.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vm/vm.h"

// Bytes of one event on the wire: type, target pid and the ten data words, little-endian.
inline constexpr size_t DS_EVENT_WIRE_SIZE = 48;

void ds_event_encode(const DsEvent *ev, uint8_t out[DS_EVENT_WIRE_SIZE]);
// 0 with the record filled; -1 for a wrong size, a type outside 1..37 or a target below 1.
int ds_event_decode(const uint8_t *bytes, size_t n, DsEvent *ev);

// The display-server input stream: watched by the input multiplexer from ds_input_attach on.
void ds_input_attach(int fd);
void ds_input_detach();
// Non-zero when display-server input is pending (no wait).
int ds_poll_input();
// Reads and dispatches what the null display server has sent: each complete event is posted to
// its target (an event cut by the stream waits for its rest); a record the decoder refuses is
// logged and dropped.
void ds_read_null_server_events();
// The scheduler's poll (vm_ui.poll_input): reads and dispatches pending input (the null
// server's events, else a display server's frames), true when there was some.
bool ds_poll_and_read();

// The window's input selection for a process (select.event.input with a window).
void ds_select_input(int32_t window, int32_t mask, int32_t pid);
// A signal message of the display server (send.signal hands its values here).
void DsReadSignal(int32_t a, int32_t b, int32_t c);

// The null display server (mode 4): a pipe whose read end is the client's input stream.
// ds_null_server_open gives the read end (-1 on failure); ds_null_server_send writes bytes as
// the server sends them: 0, or -1 when they could not be written whole.
int ds_null_server_open();
void ds_null_server_close();
int ds_null_server_send(const void *bytes, size_t n);
