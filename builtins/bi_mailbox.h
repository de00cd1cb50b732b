// Mailboxes: short typed text messages between shells of one user. A mailbox is an AF_UNIX
// datagram socket in the user's own directory "<temporary directory>/PostB.<uid>" (mode 0700;
// refused when it is a link, of another owner or open to others); its 16-bit key, by which
// others send to it, is a slot of the key registry in that directory (a file of name records,
// changed only under the named mutex "PostB.<uid>"). A message is a 32-bit word (type + 1, the
// machine's order), the text and a zero byte; messages from processes of another user are
// dropped. Messages of other types that arrive while a receiver waits for one type are kept for
// later receives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The longest text a sender sends and a receiver keeps.
inline constexpr int32_t MSLOT_TEXT_MAX = 4096;

// Creates (create true) the mailbox of the name and id, or finds an existing one: its key, or
// -1 with errno (EEXIST when a living mailbox of that name exists).
int32_t mslot_open(const char *name, int32_t id, bool create);
// Sends one message: 0, or the error number (2 the mailbox or its owner is gone, 5 another
// failure, 22 a text over MSLOT_TEXT_MAX bytes).
int mslot_send(int32_t key, int32_t type, const char *text, int32_t length);
// Receives a message of the type (0: any) from a mailbox of this shell, waiting up to timeout_ms
// (0: only what is there): its type with the text (cut to MSLOT_TEXT_MAX bytes and a zero) in
// buffer and its length, or -1 (errno 4 when the time ran out, 22 for a key of no mailbox of
// this shell or a negative time).
int32_t mslot_recv(int32_t key, int32_t type, int32_t timeout_ms, char *buffer, int32_t *length);
void mslot_close(int32_t key);
// The type and text of one received datagram (the text up to its zero byte or the end, cut to
// MSLOT_TEXT_MAX bytes): false for one too short to hold the type word.
bool mslot_decode(const unsigned char *data, size_t size, int32_t *type, std::string *text);

// For tests: the directory in which the users' mailbox directories lie (default: the
// installation's temporary directory); the boxes of this shell are dropped.
void mslot_set_directory_root(const char *path);

void bi_mailbox_install();
