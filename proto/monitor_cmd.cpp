// The codec of the 536-byte command record: little-endian integers at fixed offsets, texts ended
// within their fields on the way in.
#include "proto/monitor_cmd.h"

#include <cstring>

namespace {

// Each byte is widened to uint32_t before its shift, since a byte of 0x80 or more moved up 24
// places would not fit a signed int. Bytes 18 02 00 00 give 0x218 = 536 on a host of either byte
// order.
int32_t le32(const unsigned char *p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
void put_le32(unsigned char *p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(uint32_t(v) >> (8 * i));
}

}  // namespace

bool monitor_cmd_decode(const void *data, size_t size, monitor_cmd *out) {
  if (size != MONITOR_CMD_SIZE || !data) return false;
  const auto *p = static_cast<const unsigned char *>(data);
  out->version = le32(p + 0);
  out->reserved = le32(p + 4);
  std::memcpy(out->user, p + 8, MONITOR_USER_SIZE);
  // Overwrites the last byte even of a full field, so a text keeps at most 259 characters.
  out->user[MONITOR_USER_SIZE - 1] = 0;
  out->check = le32(p + 268);
  out->command = le32(p + 272);
  std::memcpy(out->arg, p + 276, MONITOR_ARG_SIZE);
  out->arg[MONITOR_ARG_SIZE - 1] = 0;
  out->ok = le32(p + 532);
  return true;
}

void monitor_cmd_encode(const monitor_cmd &cmd, unsigned char out[MONITOR_CMD_SIZE]) {
  put_le32(out + 0, cmd.version);
  put_le32(out + 4, cmd.reserved);
  // Copies the whole array, bytes after the terminating zero included, so the caller must have set
  // all of it.
  std::memcpy(out + 8, cmd.user, MONITOR_USER_SIZE);
  put_le32(out + 268, cmd.check);
  put_le32(out + 272, cmd.command);
  std::memcpy(out + 276, cmd.arg, MONITOR_ARG_SIZE);
  put_le32(out + 532, cmd.ok);
}
