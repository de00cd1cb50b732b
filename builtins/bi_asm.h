// The client of the application service manager: one request block over a TCP connection to the
// manager on the local host, one response block back (all integers big-endian).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint16_t ASM_VERSION = 3;
inline constexpr uint16_t ASM_PUT_INSTANCE_ID = 8;

// Status and result codes of the protocol.
enum : int {
  ASM_SUCCESS = 0,
  ASM_INVALID_DATA = -1,
  ASM_VERSION_MISMATCH = -7,
  ASM_COMMUNICATION_FAILED = -8,
  ASM_INVALID_SOCKET = -12,
};

// A block in memory: the length of what follows the length field, the request code or status,
// the strings (their count is the vector's size).
struct asm_block {
  uint32_t length = 4;
  int16_t code = 0;
  std::vector<std::string> strings;
};
void asm_append_string(asm_block *block, const std::string &text);

// The bytes of a request block: "ASMRequest" and its zero, version, length, code, count, strings.
std::string asm_request_bytes(const asm_block &request);

// Reads a response block through `read` (exactly n bytes, or false): 0; -7 for a version below 3
// (logged, its remaining length skipped); -8 when a read fails; -1 for a body whose strings do
// not fit its length or a length beyond what a response may hold.
using asm_reader = bool (*)(void *context, void *buffer, size_t n);
int asm_read_response(asm_reader read, void *context, asm_block *response);

// The instance identifier to the manager on the port of "localhost": 0 when it was accepted, the
// manager's status, -12 without a connection (nothing sent), -8 when sending or receiving failed,
// -7 on a version mismatch.
int asm_put_instance_id(const char *instance_id, int port);
