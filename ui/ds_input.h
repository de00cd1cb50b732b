// What the display server sends, as the session needs it: the frames read from the input stream
// without waiting (replies into the reply record of their process, events posted to the VM's
// queues, the answer to a synchronise frame), the reply wait of a process, the synchronise round
// trip and the shell-wide object-id counter. The dispatcher of process groups and signals builds
// on these.
#pragma once
#include <cstdint>
#include <ctime>

#include "ui/ds_wire.h"

// The streams of the session (null while none is connected); whether its input may be polled
// (not for the null device); the wait for input of up to `ms` milliseconds (-1: no limit; the
// output flushed first): true when input is there.
void ds_input_set_streams(STRM *in, STRM *out, int polled);
STRM *ds_input_stream();
STRM *ds_output_stream();
bool ds_input_wait(int ms);

// Reads every frame that has arrived, without waiting: the class of the last one (7 for the
// answer to a synchronise frame, which ends the reading), 0 when nothing was read, -1 when the
// stream ended (the session is then gone).
int DsReadInput();

// The last reply of a display-server process (0: the current process), created on first use.
DsReply *DsReplyOf(int32_t process);
// 1 a reply, -1 a reply error, 0 nothing yet (input read once first); the state is reset. A
// process that is not known and has no reply record is reported and gets -1.
int DsNextReply(int32_t process);
// Forgets every reply record (the session ended).
void DsRepliesClear();

// Writes a synchronise frame and reads input until the server's answer (timeout in
// microseconds; -1 waits without limit, else the wait ends when no input came in that time): 1
// when the answer came, else 0.
int DsSendSync(int64_t timeout);

// The time input was last read (recorded while a time-out watches the session: on).
void ds_input_note_time(bool on);
time_t ds_last_input_time();

// The next id of an object the shell creates (starts at 11).
int32_t ds_next_object_id();
