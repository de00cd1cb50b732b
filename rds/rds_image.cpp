// Store images: u32 big-endian byte count, u32 big-endian row count, then the byte space from
// offset 0 (a byte count of 0 is the whole image of an empty store). Written in 3096-byte pieces
// or, on an in-process channel, handed to the channel as its pending source; read from memory
// or a stream and checked against the store's layout before anything uses the rows.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/al_mem.h"
#include "base/ipc_dir.h"
#include "base/strm.h"
#include "base/sql_trace_bits.h"
#include "rds/rds.h"
#include "rds/rds_int.h"

int32_t rds_count_packed_rows(RDS *rds);  // rds_rows.cpp

namespace {

bool traced(const RDS *rds) { return rds_services_of(rds).trace_mask() & SQL_TRACE_PACKETS; }

// Whether the byte space holds the rows the image promised: packed rows parse against the
// layout and number exactly `rows`; fixed and split stores hold at least `rows` whole rows.
bool image_fits(RDS *rds, int32_t rows) {
  if (rows < 0) return false;
  if (rds->flags & RDS_PACKED) return rds_count_packed_rows(rds) == rows;
  int32_t stored = rds_stored_row(rds);
  return stored > 0 && int64_t(rows) * stored <= rds->tot_bytes;
}

int refuse(RDS *rds, const char *why) {
  rds_reset(rds, 1);
  rds_errorf(rds, "Row store image refused: %s\n", why);
  return -1;
}

// Checks the two counts of an image before a byte of it is used.
const char *bad_counts(int64_t bytes, int64_t rows) {
  if (bytes < 0 || bytes > RDS_IMAGE_MAX) return "byte count out of range";
  if (rows < 0 || rows > bytes) return "row count out of range";
  return nullptr;
}

int32_t pending_read(intptr_t handle, int64_t offset, void *buf, int32_t count) {
  return rds_read(reinterpret_cast<RDS *>(handle), offset, buf, count);
}

}  // namespace

int rds_unpack(RDS *rds, const void *image, int64_t length) {
  const auto *p = static_cast<const unsigned char *>(image);
  if (length < 4) return refuse(rds, "image too short");
  uint32_t bytes = rds_get_be32(p);
  if (bytes == 0) {
    rds->tot_bytes = rds->tot_entry = 0;
    return 0;
  }
  if (length < 8) return refuse(rds, "image too short");
  uint32_t rows = rds_get_be32(p + 4);
  if (int64_t(bytes) > length - 8) return refuse(rds, "byte count beyond the image");
  return rds_unpack_counted(rds, rows, p + 8, bytes);
}

int rds_unpack_counted(RDS *rds, uint32_t rows, const void *data, uint32_t bytes) {
  const auto *p = static_cast<const unsigned char *>(data);
  if (bytes == 0) {
    rds->tot_bytes = rds->tot_entry = 0;
    return 0;
  }
  if (const char *why = bad_counts(bytes, rows)) return refuse(rds, why);
  rds->tot_bytes = rds->tot_entry = 0;
  for (int64_t at = 0; at < bytes; at += RDS_IMAGE_PIECE) {
    int32_t n = int32_t(std::min<int64_t>(RDS_IMAGE_PIECE, bytes - at));
    if (rds_write(rds, at, p + at, n) != 0) return refuse(rds, "write failed");
  }
  if (!image_fits(rds, int32_t(rows))) return refuse(rds, "rows do not match the layout");
  rds->tot_entry = int32_t(rows);
  return 0;
}

int rds_read_image(RDS *rds, STRM *stream) {
  uint32_t bytes = sget32(stream);
  if (traced(rds)) rds_tracef(rds, "(Bu4)%d ", int32_t(bytes));
  if (stream->flags & (STRM_EOF | STRM_ERR)) return refuse(rds, "stream ended");
  if (bytes == 0) {
    rds->tot_bytes = rds->tot_entry = 0;
    return 0;
  }
  uint32_t rows = sget32(stream);
  if (traced(rds)) rds_tracef(rds, "(Bu4)%d ", int32_t(rows));
  if (stream->flags & (STRM_EOF | STRM_ERR)) return refuse(rds, "stream ended");
  if (const char *why = bad_counts(bytes, rows)) return refuse(rds, why);
  rds->tot_bytes = rds->tot_entry = 0;
  unsigned char piece[RDS_IMAGE_PIECE];
  for (int64_t at = 0; at < bytes; at += RDS_IMAGE_PIECE) {
    int32_t n = int32_t(std::min<int64_t>(RDS_IMAGE_PIECE, bytes - at));
    if (sread(stream, piece, n) != n) return refuse(rds, "stream ended");
    if (traced(rds)) rds_tracef(rds, "(M%d)%.*s ", n, n, reinterpret_cast<const char *>(piece));
    if (rds_write(rds, at, piece, n) != 0) return refuse(rds, "write failed");
  }
  if (!image_fits(rds, int32_t(rows))) return refuse(rds, "rows do not match the layout");
  rds->tot_entry = int32_t(rows);
  return 0;
}

unsigned char *rds_read_image_block(int32_t pool, STRM *stream, int skip) {
  uint32_t bytes = sget32(stream);
  if (stream->flags & (STRM_EOF | STRM_ERR)) return nullptr;
  uint32_t rows = 0;
  if (bytes != 0) {
    rows = sget32(stream);
    if (stream->flags & (STRM_EOF | STRM_ERR)) return nullptr;
    if (const char *why = bad_counts(bytes, rows)) {
      rds_errorf(nullptr, "Row store image refused: %s\n", why);
      return nullptr;
    }
  }
  if (skip) {
    if (bytes && sskip(stream, bytes) != 0) return nullptr;
    return nullptr;
  }
  int32_t head = bytes ? 8 : 4;
  auto *block = static_cast<unsigned char *>(al_alloc(int32_t(head + bytes), AL_BY_ID | AL_FREEABLE, pool));
  if (!block) return nullptr;
  rds_put_be32(block, bytes);
  if (bytes) rds_put_be32(block + 4, rows);
  if (bytes && sread(stream, block + 8, int32_t(bytes)) != int32_t(bytes)) {
    al_free(block);
    return nullptr;
  }
  return block;
}

int rds_dump_items(STRM *stream, RDS *rds) {
  if (traced(rds)) rds_tracef(rds, "(bu4)%d ", rds->tot_bytes);
  if (sput32(stream, uint32_t(rds->tot_bytes)) != 0) return -1;
  if (rds->tot_bytes == 0) return 0;
  if (traced(rds)) rds_tracef(rds, "(bu4)%d ", rds->tot_entry);
  if (sput32(stream, uint32_t(rds->tot_entry)) != 0) return -1;
  if (ipc_dir_main_loop(stream)) {
    // Towards an in-process driver library: the flush writes the counts into the channel's
    // buffer, which first takes in what an earlier pending source still held; the channel then
    // reads the bytes from the store. The library's own end (its reply) writes the bytes: its
    // store is emptied as soon as the reply is written, and the library may hold its own copy
    // of the transport, whose pending source the shell never reads.
    if (sflush(stream) != 0) return -1;
    ipc_dir_set_pending(pending_read, reinterpret_cast<intptr_t>(rds), 0, rds->tot_bytes);
    return 0;
  }
  unsigned char piece[RDS_IMAGE_PIECE];
  for (int64_t at = 0; at < rds->tot_bytes; at += RDS_IMAGE_PIECE) {
    int32_t n = rds_read(rds, at, piece, RDS_IMAGE_PIECE);
    if (n <= 0) return -1;
    if (traced(rds)) rds_tracef(rds, "(m%d)%.*s ", n, n, reinterpret_cast<const char *>(piece));
    if (swrite(stream, piece, n) != n) return -1;
  }
  return 0;
}
