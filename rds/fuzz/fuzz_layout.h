// The layout the store's fuzz targets read their inputs against, with the store's messages
// silenced: every column type that decodes differently (trimmed text and bytes among them).
#pragma once
#include <cstdint>

#include "rds/rds.h"

namespace rds_fuzz {

// lng 4, vstr 12, chr 1, vraw 6, dbl 8: 31 bytes.
inline constexpr rds_col kCols[] = {
    {RDS_LNG, RDS_VALUE, 0, 4, 0, 1},   {RDS_VSTR, RDS_VALUE, 0, 12, 4, 1}, {RDS_CHR, RDS_VALUE, 0, 1, 16, 1},
    {RDS_VRAW, RDS_VALUE, 0, 6, 17, 1}, {RDS_DBL, RDS_VALUE, 0, 8, 23, 1},
};
inline constexpr int32_t kRowSize = 31;
inline constexpr int32_t kNrCols = 5;

inline void Silence() {
  rds_services.trace = [](const char *) {};
  rds_services.error = [](const char *) {};
}

// A growing store (no overflow file) of one of the three row formats.
inline RDS *Store(int kind) {
  static const int32_t flags[] = {RDS_PACKED, RDS_FIXED | RDS_SPLIT, RDS_FIXED};
  int32_t f = flags[kind % 3] | RDS_GROWING;
  int32_t reduce = (f & RDS_PACKED) ? rds_packed_bound(kRowSize, kNrCols, kCols) : kRowSize;
  return rds_create(f, 0, reduce, kRowSize, kNrCols, kCols);
}

}  // namespace rds_fuzz
