// Shared by the store's own files: formatted traces and errors through rds_services, the
// internal-condition trace, big-endian fields and the one row writer of fixed and split rows.
#pragma once
#include <cstdint>
#include <cstring>

#include "rds/rds.h"

void rds_tracef(const char *format, ...) __attribute__((format(printf, 1, 2)));
void rds_errorf(const char *format, ...) __attribute__((format(printf, 1, 2)));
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

// Bytes of one column in the unpacked row.
inline int32_t rds_col_bytes(const rds_col &c) { return int32_t(c.size) * c.dept; }
// Stored length of one fixed or split row.
inline int32_t rds_stored_row(const RDS *rds) {
  return (rds->flags & RDS_SPLIT) ? rds->reduce_size : rds->row_size;
}

// Writes a fixed row, or a split row with the given state bytes, at its row number.
int rds_write_fixed_row(RDS *rds, int32_t row_number, const void *row, const unsigned char *state_bytes);
// A scratch buffer of the process, at least n bytes (the store is single-threaded).
unsigned char *rds_scratch(int slot, int32_t n);
