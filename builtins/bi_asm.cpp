// The service manager's block protocol: building and sending a request, receiving a response,
// and the one request the shell makes (put instance ID).
#include "builtins/bi_asm.h"

#include <unistd.h>

#include <cstring>

#include "base/al_log.h"
#include "base/al_socket.h"

namespace {

// Packs a code and a list of strings into a big-endian block, sends it, and rebuilds a block from
// the answer. asm_put_instance_id drives the exchange: connect, build, send, read, close. The
// response parser takes its bytes through a callback, so it does not depend on a socket. In both
// directions asm_append_string keeps a block's length in step with its strings.
constexpr int kTimeout = 60;              // seconds a silent manager may take
constexpr uint32_t kLongest = 1u << 20;   // a response body longer than this is refused
constexpr char kTag[] = "ASMRequest";

void put16(std::string *out, uint16_t v) {
  out->push_back(char(v >> 8));
  out->push_back(char(v & 0xFF));
}
void put32(std::string *out, uint32_t v) {
  put16(out, uint16_t(v >> 16));
  put16(out, uint16_t(v & 0xFFFF));
}
// The bytes must be unsigned: a plain char of 0x80 or more could be sign-extended and spoil the
// upper bits.
uint16_t get16(const unsigned char *p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t get32(const unsigned char *p) { return (uint32_t(get16(p)) << 16) | get16(p + 2); }

struct Socket {
  int fd;
};

// All or nothing: a short read counts as a failure, and zero bytes succeed without touching the
// socket.
bool socket_read(void *context, void *buffer, size_t n) {
  int timed_out = 0;
  return n == 0 || SockRecv(static_cast<Socket *>(context)->fd, buffer, int32_t(n), kTimeout, &timed_out, 1) == int32_t(n);
}

// Reads and drops n bytes.
bool skip(asm_reader read, void *context, uint32_t n) {
  char buf[4096];
  // Works in pieces through a fixed buffer, so the announced length never sets an allocation:
  // 10000 bytes go as 4096, 4096 and 1808.
  while (n > 0) {
    uint32_t k = n < sizeof buf ? n : uint32_t(sizeof buf);
    if (!read(context, buf, k)) return false;
    n -= k;
  }
  return true;
}

int SendASMRequestBlock(const asm_block &request, int sock) {
  std::string bytes = asm_request_bytes(request);
  int timed_out = 0;
  return SockSend(sock, bytes.data(), int32_t(bytes.size()), &timed_out, kTimeout) == int32_t(bytes.size())
             ? ASM_SUCCESS
             : ASM_COMMUNICATION_FAILED;
}

}  // namespace

void asm_append_string(asm_block *block, const std::string &text) {
  block->strings.push_back(text);
  // The extra byte is the terminating zero. Starting from 4 for code and count, "abc" makes the
  // length 8. The text must hold no zero itself, since the reader splits strings there.
  block->length += uint32_t(text.size() + 1);
}

std::string asm_request_bytes(const asm_block &request) {
  // sizeof includes the tag's zero, giving 11 bytes. With version and length the header is 17, so
  // a request holding just "abc" takes 25 bytes.
  std::string out(kTag, sizeof kTag);
  put16(&out, ASM_VERSION);
  put32(&out, request.length);
  put16(&out, uint16_t(request.code));
  put16(&out, uint16_t(request.strings.size()));
  for (const std::string &s : request.strings) out.append(s.c_str(), s.size() + 1);
  return out;
}

int asm_read_response(asm_reader read, void *context, asm_block *response) {
  unsigned char head[4];
  // The version is read on its own because it decides how wide the length field is. Unlike a
  // request, a response starts without the tag.
  if (!read(context, head, 2)) return ASM_COMMUNICATION_FAILED;
  uint16_t version = get16(head);
  // Blocks before version 3 carry a 16-bit length.
  uint32_t length;
  if (version < 3) {
    if (!read(context, head, 2)) return ASM_COMMUNICATION_FAILED;
    length = get16(head);
    Log_mesg("asm_glob", __LINE__, "asm", 0, "ASM client-server version mismatch, client %d server %d", ASM_VERSION, version);
    return skip(read, context, length) ? ASM_VERSION_MISMATCH : ASM_COMMUNICATION_FAILED;
  }
  if (!read(context, head, 4)) return ASM_COMMUNICATION_FAILED;
  length = get32(head);
  // Checked before the body is allocated; the minimum of 4 guarantees that code and count can be
  // read.
  if (length < 4 || length > kLongest) return ASM_INVALID_DATA;
  std::string body(length, '\0');
  if (!read(context, body.data(), length)) return ASM_COMMUNICATION_FAILED;
  const auto *p = reinterpret_cast<const unsigned char *>(body.data());
  // The cast restores negative statuses: 0xFFF9 becomes -7.
  response->code = int16_t(get16(p));
  uint16_t count = get16(p + 2);
  response->strings.clear();
  response->length = 4;
  size_t at = 4;
  for (uint16_t i = 0; i < count; ++i) {
    // The search stops at the end of the body. When a count promises more strings than there are,
    // zero bytes remain, nothing is found and the block is refused.
    const void *zero = std::memchr(body.data() + at, 0, length - at);
    if (!zero) return ASM_INVALID_DATA;  // a string that runs past the block
    size_t end = size_t(static_cast<const char *>(zero) - body.data());
    asm_append_string(response, body.substr(at, end - at));
    at = end + 1;
  }
  return ASM_SUCCESS;
}

int asm_put_instance_id(const char *instance_id, int port) {
  const char *host = "localhost";
  int fd = SockConnect(&host, nullptr, -port, 0, kTimeout);
  if (fd < 0) return ASM_INVALID_SOCKET;
  asm_block request;
  request.code = ASM_PUT_INSTANCE_ID;
  asm_append_string(&request, instance_id ? instance_id : "");
  int result = SendASMRequestBlock(request, fd);
  if (result == ASM_SUCCESS) {
    asm_block response;
    Socket s{fd};
    result = asm_read_response(socket_read, &s, &response);
    // The manager's status replaces the result only after a complete, well-formed response.
    if (result == ASM_SUCCESS) result = response.code;
  }
  close(fd);
  return result;
}
