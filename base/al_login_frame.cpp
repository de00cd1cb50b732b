// The framing of the login daemon protocols over a BlConnection: whole sends, a 512-byte
// receive buffer to which new bytes are appended after the unread ones, zero-terminated texts,
// and big-endian 16- and 32-bit integers (source bl_glob).
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include "base/al_log.h"
#include "base/al_login.h"
#include "base/al_socket.h"

namespace {

constexpr int kBufferSize = int(sizeof(BlConnection::buffer));

const char *TimeoutText(int timed_out) { return timed_out ? "operation timed out" : "no timeout"; }

// Appends received bytes after the unread ones (moving those to the start when the buffer's
// end is reached): the number received, or -1 with count 0 when nothing came.
int Fill(BlConnection *conn) {
  if (conn->count == 0) conn->rptr = conn->buffer;
  if (conn->rptr + conn->count == conn->buffer + kBufferSize && conn->rptr != conn->buffer) {
    std::memmove(conn->buffer, conn->rptr, size_t(conn->count));
    conn->rptr = conn->buffer;
  }
  unsigned char *end = conn->rptr + conn->count;
  int room = int(conn->buffer + kBufferSize - end);
  if (room <= 0) return 0;  // full: the caller consumes first
  int timed_out = 0;
  int n;
  if (conn->timeout > 0) {
    n = SockRecv(conn->socket, end, room, conn->timeout, &timed_out, 0);
  } else {
    do {
      n = int(recv(conn->socket, end, size_t(room), 0));
    } while (n < 0 && errno == EINTR);
  }
  if (n <= 0) {
    int err = n == 0 ? 0 : errno;
    Log_mesg("bl_glob", __LINE__, "RecvBytes", 0, "Failed to recieve data, %s (error=%d)", TimeoutText(timed_out),
             err);
    conn->count = 0;
    conn->rptr = conn->buffer;
    return -1;
  }
  conn->count += n;
  return n;
}

}  // namespace

int SendBytes(BlConnection *conn, const void *buf, int size) {
  const char *p = static_cast<const char *>(buf);
  int done = 0;
  while (done < size) {
    int timed_out = 0;
    int n;
    if (conn->timeout > 0) {
      n = SockSend(conn->socket, p + done, size - done, &timed_out, conn->timeout);
      // SockSend closes the socket on a time-out: nobody may close that number again.
      if (timed_out) conn->socket = -1;
    } else {
      do {
        n = int(send(conn->socket, p + done, size_t(size - done), MSG_NOSIGNAL));
      } while (n < 0 && errno == EINTR);
    }
    if (n <= 0) {
      int err = n == 0 ? 0 : errno;
      Log_mesg("bl_glob", __LINE__, "VeskLogin", 0, "send() failed, %s (%d)", TimeoutText(timed_out), err);
      return -1;
    }
    done += n;
  }
  return 0;
}

int RecvBytes(BlConnection *conn, void *buf, int size) {
  unsigned char *out = static_cast<unsigned char *>(buf);
  while (size > 0) {
    // Gather until the request is in the buffer (or the buffer is full), then copy.
    if (conn->count < size && conn->count < kBufferSize) {
      if (Fill(conn) < 0) return -1;
      if (conn->count < size && conn->count < kBufferSize) continue;
    }
    int n = conn->count < size ? conn->count : size;
    std::memcpy(out, conn->rptr, size_t(n));
    out += n;
    size -= n;
    conn->rptr += n;
    conn->count -= n;
  }
  return 0;
}

int SkipBytes(BlConnection *conn, int size) {
  while (size > 0) {
    if (conn->count == 0 && Fill(conn) < 0) return -1;
    int n = conn->count < size ? conn->count : size;
    conn->rptr += n;
    conn->count -= n;
    size -= n;
  }
  return 0;
}

int SendString(BlConnection *conn, const char *text) { return SendBytes(conn, text, int(std::strlen(text)) + 1); }

int RecvString(BlConnection *conn, char *buf, int size) {
  for (int i = 0;; i++) {
    if (i >= size) {
      if (size > 0) buf[size - 1] = '\0';
      return -1;  // the text does not fit
    }
    if (conn->count == 0 && Fill(conn) < 0) {
      buf[i] = '\0';
      return -1;
    }
    buf[i] = char(*conn->rptr++);
    conn->count--;
    if (buf[i] == '\0') return 0;
  }
}

int SendShort(BlConnection *conn, uint16_t value) {
  unsigned char b[2] = {uint8_t(value >> 8), uint8_t(value)};
  return SendBytes(conn, b, 2);
}

int RecvShort(BlConnection *conn, uint16_t *value) {
  unsigned char b[2];
  if (RecvBytes(conn, b, 2) != 0) return -1;
  *value = uint16_t(b[0] << 8 | b[1]);
  return 0;
}

int SendLong(BlConnection *conn, uint32_t value) {
  unsigned char b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  return SendBytes(conn, b, 4);
}

int RecvLong(BlConnection *conn, uint32_t *value) {
  unsigned char b[4];
  if (RecvBytes(conn, b, 4) != 0) return -1;
  *value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return 0;
}
