// Shared by the store's own files: formatted traces and errors through the services of a store
// (rds_services_of; a null store: the process's), the
// internal-condition trace, big-endian fields and the one row writer of fixed and split rows.
#pragma once
#include <cstdint>
#include <cstring>

#include "rds/rds.h"

void rds_tracef(const RDS *rds, const char *format, ...) __attribute__((format(printf, 2, 3)));
void rds_errorf(const RDS *rds, const char *format, ...) __attribute__((format(printf, 2, 3)));
// "Illegal condition at qp_rds:<line>" on the query-processor trace.
void rds_illegal(int line);
#define RDS_ILLEGAL() rds_illegal(__LINE__)

inline uint32_t rds_get_be32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t rds_get_be16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }
inline void rds_put_be32(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void rds_put_be16(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Copies and compares of column values: most are a few bytes, done here without a call.
inline void rds_copy(unsigned char *to, const unsigned char *from, int32_t n) {
  switch (n) {
    case 1: *to = *from; return;
    case 2: std::memcpy(to, from, 2); return;
    case 4: std::memcpy(to, from, 4); return;
    case 8: std::memcpy(to, from, 8); return;
    default: if (n > 0) std::memcpy(to, from, size_t(n));
  }
}
inline bool rds_same(const unsigned char *a, const unsigned char *b, int32_t n) {
  switch (n) {
    case 1: return *a == *b;
    case 2: { uint16_t x, y; std::memcpy(&x, a, 2); std::memcpy(&y, b, 2); return x == y; }
    case 4: { uint32_t x, y; std::memcpy(&x, a, 4); std::memcpy(&y, b, 4); return x == y; }
    case 8: { uint64_t x, y; std::memcpy(&x, a, 8); std::memcpy(&y, b, 8); return x == y; }
    default: return n <= 0 || std::memcmp(a, b, size_t(n)) == 0;
  }
}

// Bytes of one column in the unpacked row.
inline int32_t rds_col_bytes(const rds_col &c) { return int32_t(c.size) * c.dept; }
// Stored length of one fixed or split row.
inline int32_t rds_stored_row(const RDS *rds) {
  return (rds->flags & RDS_SPLIT) ? rds->reduce_size : rds->row_size;
}

// Writes a fixed row, or a split row with the given state bytes, at its row number.
int rds_write_fixed_row(RDS *rds, int32_t row_number, const void *row, const unsigned char *state_bytes);
// The bytes from offset on, up to length and the end of the byte space, where they lie in one
// block of memory: their address with their count in *available; null where rds_read must
// gather them (across blocks, in the overflow file, or an offset out of range).
const unsigned char *rds_bytes_in_place(const RDS *rds, int64_t offset, int32_t length, int32_t *available);
// Room for length bytes at offset (at most the end of the byte space) inside one block of memory
// already taken: its address, where the caller may write as rds_write would (and then moves
// tot_bytes on itself); null where rds_write must place them.
unsigned char *rds_room_in_place(RDS *rds, int64_t offset, int32_t length);
// A scratch buffer of the process, at least n bytes (the store is single-threaded).
unsigned char *rds_scratch(int slot, int32_t n);
