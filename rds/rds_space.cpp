// The byte space of a store: memory blocks from the process-wide free list, the slot array that
// grows for growing stores, and the overflow file beyond the slots ("<tmp>/qp<pid>.<counter>").
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/strm.h"
#include "rds/rds.h"
#include "rds/rds_int.h"

namespace {

// A block: the link of the free list, then the 8192 bytes handed out.
struct Block {
  Block *next;
  unsigned char bytes[RDS_BLOCK];
};

// Shared by the stores of the process: a block given back by one store serves the next.
Block *free_blocks;
char overflow_prefix[512];
// Counts through the process, so two stores do not try the same name. It is written in
// hexadecimal: process 123 gives qp000123.0 up to qp000123.9, then qp000123.a.
uint32_t overflow_counter;

// Steps back from the handed-out bytes to the link in front of them, so it is valid only for a
// pointer that came from rds_block_get.
Block *block_of(unsigned char *bytes) { return reinterpret_cast<Block *>(bytes - offsetof(Block, bytes)); }

// Opens the next free overflow name: created exclusively, never through a link, owner-only.
int open_overflow_file(RDS *rds) {
  // The prefix is built at the first overflow and then kept for the life of the process.
  if (!overflow_prefix[0]) {
    const char *dir = al_vse_tmp_dir(0);
    std::snprintf(overflow_prefix, sizeof overflow_prefix, "%s/qp%06d.", dir ? dir : "/tmp", int(getpid()));
  }
  char name[600];
  int fd;
  do {
    std::snprintf(name, sizeof name, "%s%x", overflow_prefix, unsigned(overflow_counter++));
    // O_EXCL makes an existing name fail with EEXIST, and the loop goes on to the next number. Any
    // other error ends it.
    fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EEXIST);
  STRM *s = fd >= 0 ? sfdopen(fd, "r+") : nullptr;
  if (!s) {
    // Saved first, because close and unlink below may change errno.
    int e = errno;
    if (fd >= 0) {
      ::close(fd);
      unlink(name);
    }
    Log_mesg("qp_rds", __LINE__, "open_overflow_file", 0, "Can't create overflow-file <%s>, errno %d", name,
             e);
    rds_services_of(rds).record_errno(304);
    rds_errorf(rds, "Can't open %s (error %d)", name, e);
    return -1;
  }
  // The name is kept so that rds_close_overflow can remove the file.
  rds->overflow_name = al_strdup_in(rds->pool, name, AL_BY_ID | AL_FREEABLE);
  if (!rds->overflow_name) {
    sclose(s);
    unlink(name);
    return -1;
  }
  // Set last, because rds_write takes a stream that is not null as a file ready for use.
  rds->overflow_stream = s;
  return 0;
}

bool grow_slots(RDS *rds) {
  // 10 slots become 13. The result is cut to a whole number, so the count must be at least 4: 3
  // would stay 3, and the loop in rds_write would not get on.
  int32_t n = int32_t(rds->nr_slots * 1.3);
  auto *slots = static_cast<unsigned char **>(
      al_alloc(int32_t(sizeof(unsigned char *)) * n, AL_BY_ID | AL_ZERO | AL_FREEABLE, rds->pool));
  if (!slots) return false;
  // Only the pointers are copied. The blocks stay where they are, so addresses inside them remain
  // valid.
  std::memcpy(slots, rds->slots, sizeof(unsigned char *) * size_t(rds->nr_slots));
  al_free(rds->slots);
  rds->slots = slots;
  rds->nr_slots = n;
  return true;
}

}  // namespace

// Blocks do not come from the store's pool, so deleting that pool does not give them back;
// rds_free_blocks has to.
unsigned char *rds_block_get() {
  Block *b = free_blocks;
  if (b) {
    free_blocks = b->next;
  } else {
    // Not zero-filled, as a block from the free list is not: a store reads only below its
    // tot_bytes, and only writes move that.
    b = static_cast<Block *>(al_alloc(int32_t(sizeof(Block)), AL_DEFAULT | AL_FREEABLE));
    if (!b) return nullptr;
  }
  b->next = nullptr;
  return b->bytes;
}

// A block must be put back only once, since a second time would link the list to itself.
void rds_block_put(unsigned char *block) {
  Block *b = block_of(block);
  b->next = free_blocks;
  free_blocks = b;
}

// tot_bytes moves only once every byte is written, so a failed write never leaves space that
// later reads would take for data.
int rds_write(RDS *rds, int64_t offset, const void *bytes, int32_t length) {
  // An offset equal to tot_bytes appends, a smaller one overwrites. A larger one would leave a gap
  // that no one has written.
  if (offset > rds->tot_bytes || offset < 0) {
    RDS_ILLEGAL();
    rds_errorf(rds, "W: Part of overflow skipped (tot %d offset %ld)\n", rds->tot_bytes, long(offset));
    return -1;
  }
  // tot_bytes is a 32-bit count, so the end of the write must fit into it.
  if (length <= 0 || offset + length > INT32_MAX) {
    RDS_ILLEGAL();
    return -1;
  }
  const auto *in = static_cast<const unsigned char *>(bytes);
  int64_t at = offset;
  int32_t left = length;
  while (left > 0) {
    // Computed anew in each pass, as grow_slots raises the number of slots.
    int64_t memory = int64_t(rds->nr_slots) * RDS_BLOCK;
    if (at >= memory && (rds->flags & RDS_GROWING)) {
      if (!grow_slots(rds)) return -1;
      continue;
    }
    if (at >= memory) {
      if (!rds->overflow_stream && open_overflow_file(rds) != 0) return -1;
      STRM *s = rds->overflow_stream;
      // The file starts where the slots end: with 10 slots, or 81920 bytes, offset 82000 is byte
      // 80 of the file. Everything left goes out in this one write.
      if (sseek(s, at - memory, 0) < 0 || swrite(s, in, left) != left) {
        rds_errorf(rds, "swrite error %d", errno);
        return -1;
      }
      // Flushing now brings out errors such as a full disk while the write can still be reported
      // as failed.
      if (sflush(s) != 0) {
        int e = errno;
        rds_services_of(rds).record_errno(e);
        char text[64];
        std::snprintf(text, sizeof text, "sflush error %d", e);
        rds_services_of(rds).record_errmsg(text);
        return -1;
      }
      break;
    }
    int32_t slot = int32_t(at / RDS_BLOCK), in_block = int32_t(at % RDS_BLOCK);
    if (!rds->slots[slot]) {
      if (in_block != 0) {  // only a block's first byte starts a new block
        RDS_ILLEGAL();
        return -1;
      }
      if (!(rds->slots[slot] = rds_block_get())) return -1;
    }
    // Copies up to the block border: 100 bytes at offset 8150 put 42 into this block and 58 into
    // the next.
    int32_t k = RDS_BLOCK - in_block < left ? RDS_BLOCK - in_block : left;
    std::memcpy(rds->slots[slot] + in_block, in, size_t(k));
    in += k;
    at += k;
    left -= k;
  }
  if (offset + length > rds->tot_bytes) rds->tot_bytes = int32_t(offset + length);
  return 0;
}

// Null is no error here but means that the bytes do not lie together in one block, and the caller
// falls back to rds_read. `available` is set only on success.
const unsigned char *rds_bytes_in_place(const RDS *rds, int64_t offset, int32_t length, int32_t *available) {
  if (offset < 0 || offset >= rds->tot_bytes || length <= 0) return nullptr;
  // Cut to the stored bytes before the border test, so a short last row can still be used in
  // place.
  if (length > rds->tot_bytes - offset) length = int32_t(rds->tot_bytes - offset);
  int64_t slot = offset / RDS_BLOCK;
  int32_t in_block = int32_t(offset % RDS_BLOCK);
  if (slot >= rds->nr_slots || !rds->slots[slot] || in_block + int64_t(length) > RDS_BLOCK) return nullptr;
  *available = length;
  return rds->slots[slot] + in_block;
}

// Unlike rds_bytes_in_place it accepts an offset at the end of the data. The block must already
// exist, so the first byte of a new one goes through rds_write. The caller moves tot_bytes itself.
unsigned char *rds_room_in_place(RDS *rds, int64_t offset, int32_t length) {
  if (offset < 0 || offset > rds->tot_bytes || length <= 0) return nullptr;
  int64_t slot = offset / RDS_BLOCK;
  int32_t in_block = int32_t(offset % RDS_BLOCK);
  if (slot >= rds->nr_slots || !rds->slots[slot] || in_block + int64_t(length) > RDS_BLOCK) return nullptr;
  return rds->slots[slot] + in_block;
}

int32_t rds_read(RDS *rds, int64_t offset, void *buffer, int32_t length) {
  if (offset > rds->tot_bytes || offset < 0) {
    RDS_ILLEGAL();
    rds_errorf(rds, "R: Part of overflow skipped (tot %d offset %ld)\n", rds->tot_bytes, long(offset));
    return -1;
  }
  // Near the end fewer bytes are read than asked for and the shorter length is returned. Starting
  // exactly at the end is a failure.
  if (length > rds->tot_bytes - offset) length = int32_t(rds->tot_bytes - offset);
  if (length <= 0) {
    RDS_ILLEGAL();
    return -1;
  }
  auto *out = static_cast<unsigned char *>(buffer);
  int64_t at = offset;
  int32_t left = length;
  int64_t memory = int64_t(rds->nr_slots) * RDS_BLOCK;
  while (left > 0 && at < memory) {
    int32_t slot = int32_t(at / RDS_BLOCK), in_block = int32_t(at % RDS_BLOCK);
    if (!rds->slots[slot]) {  // a block never written holds no data
      RDS_ILLEGAL();
      return -1;
    }
    int32_t k = RDS_BLOCK - in_block < left ? RDS_BLOCK - in_block : left;
    std::memcpy(out, rds->slots[slot] + in_block, size_t(k));
    out += k;
    at += k;
    left -= k;
  }
  // What is left lies in the overflow file, where `at` is counted from the end of the slots as in
  // rds_write.
  if (left > 0) {
    STRM *s = rds->overflow_stream;
    if (!s || sseek(s, at - memory, 0) < 0 || sread(s, out, left) != left) {
      rds_errorf(rds, "sread error %d", errno);
      return -1;
    }
  }
  return length;
}
