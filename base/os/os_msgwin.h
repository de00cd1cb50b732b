// Platform layer: the message window of a process, an AF_UNIX datagram socket named
// "VeskWnd<pid>" in the directory of its user's windows, "/tmp/VeskWnd.<uid>" (mode 0700, owned
// by that user; any other directory of that name is refused), so that only that user reaches it
// and nobody else can take its name. Senders are accepted only when the kernel's credentials show
// the same user; the sender's pid is taken from those credentials.
#pragma once
#include <cstdint>

// The window procedure: called for each data message; its result goes back to the sender.
using OsMsgWinProc = int32_t (*)(int32_t sender_pid, uint32_t data_word, void *data, uint32_t size);

// Largest data part of one message.
inline constexpr uint32_t OS_MSGWIN_MAX_DATA = 60000;

// Creates the window of the given name: its handle, or -1 with errno.
int os_msgwin_create(const char *name, OsMsgWinProc proc);
// Receives and dispatches every queued message of the window: the number dispatched.
int os_msgwin_dispatch(int handle);
// While a window procedure runs: the user id of its message's sender, from the kernel's
// credentials (SCM_CREDENTIALS); -1 outside a dispatch.
int64_t os_msgwin_sender_uid();
int os_msgwin_close(int handle);
// Sends one message to the window `name` of process `pid` and waits for its answer (dispatching
// the process's own windows meanwhile): 0 with the result, -1 when no such window of this user
// exists (errno ENOENT), -2 on another failure (errno set; ETIMEDOUT when the message could not
// be delivered or answered within the send time-out).
int os_msgwin_send(const char *name, int32_t pid, uint32_t data_word, uint32_t size, const void *data,
                   int32_t *result);

// The send time-out in milliseconds (10000): a receiver that takes longer no longer holds the
// sender up. Answers to a message are bounded by it as well.
void os_msgwin_set_timeout_ms(int milliseconds);
// For tests: the directory in which the users' window directories lie ("/tmp").
void os_msgwin_set_directory_root(const char *path);
