// Rollback images and their overflow file: images of a session table collected in chunks of ten,
// the 100 in memory written to the session's overflow file "rb<pid>.<session>" when the 101st
// comes, and the whole store discarded at the end of the transaction. The file is a new file of
// mode 0600 in the driver's private directory (dbs_private_dir), never an existing name.
#include "driver/dbs_rollback.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/strm.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_main.h"
#include "driver/dbs_server.h"

namespace {

const char kSource[] = "dbs_rollback";

void *group_alloc(dbs_session *s, size_t size) {
  void *p = al_alloc(int32_t(size), AL_BY_ID | AL_ZERO, s->rollback_group);
  if (!p) dbs_errno = DBS_E_MEMORY;
  return p;
}

// The overflow file of the session, made on its first use: 0, or -1 with 516.
int open_overflow(dbs_session *s) {
  if (s->rollback) return 0;
  if (!s->rollback_name) {
    std::string dir = dbs_private_dir();
    char name[64];
    std::snprintf(name, sizeof name, "/rb%06d.%04d", int(getpid()), int(s->id));
    s->rollback_name = dir.empty() ? nullptr : al_strdup((dir + name).c_str());
    if (!s->rollback_name) {
      Log_mesg(kSource, __LINE__, "overflow", 1, "Cannot open %s errno %d", name + 1, dir.empty() ? EACCES : ENOMEM);
      dbs_errno = DBS_E_ROLLBACK;
      return -1;
    }
  }
  // The directory is this user's alone: a file left there under the name by an earlier process
  // of the same number is stale.
  unlink(s->rollback_name);
  int fd = dbs_create_private(s->rollback_name, O_RDWR);
  STRM *stream = fd >= 0 ? sfdopen(fd, "w+") : nullptr;
  if (!stream) {
    int error = errno;
    if (fd >= 0) close(fd);
    Log_mesg(kSource, __LINE__, "overflow", 1, "Cannot open %s errno %d", s->rollback_name, error);
    dbs_errno = DBS_E_ROLLBACK;
    return -1;
  }
  s->rollback = stream;
  s->rollback_written = 0;
  return 0;
}

// Writes the 100 images in memory to the overflow file and empties the buffer: 0, or -1.
int overflow(dbs_session *s, dbs_rollback_images *b) {
  if (open_overflow(s) < 0) return -1;
  dbs_rollback_index *index = b->index;
  if (!index || index->count == DBS_ROLLBACK_OFFSETS) {
    index = static_cast<dbs_rollback_index *>(group_alloc(s, sizeof *index));
    if (!index) return -1;
    index->next = b->index;
    b->index = index;
  }
  int32_t chunk_bytes = DBS_ROLLBACK_PER_CHUNK * b->length;
  for (uint8_t *chunk : b->chunks) {
    if (swrite(s->rollback, chunk, chunk_bytes) != chunk_bytes) {
      Log_mesg(kSource, __LINE__, "write overflow", 1, "write overflow file %s error %d", s->rollback_name, errno);
      dbs_errno = DBS_E_ROLLBACK;
      return -1;
    }
  }
  if (sflush(s->rollback) != 0) {
    Log_mesg(kSource, __LINE__, "write overflow", 1, "write overflow file %s error %d", s->rollback_name, errno);
    dbs_errno = DBS_E_ROLLBACK;
    return -1;
  }
  index->offsets[index->count++] = s->rollback_written;
  s->rollback_written += DBS_ROLLBACK_IMAGES * b->length;
  b->count = 0;
  return 0;
}

}  // namespace

dbs_rollback_images *dbs_rollback_of(dbs_session_table *t) { return t->rollback; }

int dbs_rollback_add(dbs_session_table *t, const uint8_t *image, uint8_t action, int32_t length) {
  dbs_session *s = t->session;
  if (length < 1 || length > (INT32_MAX / DBS_ROLLBACK_IMAGES) || (!image && length > (action ? 1 : 0))) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    dbs_mesg_begin("Rollback image", kSource, __LINE__);
    dbs_mesg_append("\nA rollback image of %d bytes", int(length));
    return dbs_mesg_flush(kSource, __LINE__);
  }
  if (s->rollback_group < 0) {
    int32_t group = al_group_create(4096, 0);
    if (group <= 0) {
      dbs_errno = DBS_E_MEMORY;
      return -1;
    }
    s->rollback_group = group;
  }
  auto *b = dbs_rollback_of(t);
  if (!b) {
    b = static_cast<dbs_rollback_images *>(group_alloc(s, sizeof *b));
    if (!b) return -1;
    b->length = length;
    t->rollback = b;
  }
  if (length != b->length) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    dbs_mesg_begin("Rollback image", kSource, __LINE__);
    dbs_mesg_append("\nA rollback image of %d bytes for %s, whose images have %d", int(length),
                    t->dd ? t->dd->table_name : "?", int(b->length));
    return dbs_mesg_flush(kSource, __LINE__);
  }
  if (b->count == DBS_ROLLBACK_IMAGES && overflow(s, b) < 0) return -1;
  uint8_t *&chunk = b->chunks[b->count / DBS_ROLLBACK_PER_CHUNK];
  if (!chunk) {
    chunk = static_cast<uint8_t *>(group_alloc(s, size_t(DBS_ROLLBACK_PER_CHUNK) * size_t(length)));
    if (!chunk) return -1;
  }
  uint8_t *slot = chunk + size_t(b->count % DBS_ROLLBACK_PER_CHUNK) * size_t(length);
  if (action) {
    slot[0] = action;
    if (length > 1) std::memcpy(slot + 1, image, size_t(length - 1));
  } else {
    std::memcpy(slot, image, size_t(length));
  }
  b->count++;
  return 0;
}

int dbs_rollback_reset(dbs_session *s) {
  for (dbs_session_table *t = s->tables; t; t = t->next) t->rollback = nullptr;
  if (s->rollback_group >= 0) {
    al_group_delete(s->rollback_group);
    s->rollback_group = -1;
  }
  if (!s->rollback || s->rollback_written == 0) return 0;
  // The same file, emptied: its name is never opened again.
  int fd = int(s->rollback->handle);
  if (sflush(s->rollback) != 0 || ftruncate(fd, 0) != 0 || sseek(s->rollback, 0, SEEK_SET) != 0) {
    Log_mesg(kSource, __LINE__, "overflow", 1, "Cannot re-open %s errno %d", s->rollback_name, errno);
    sclose(s->rollback);
    s->rollback = nullptr;
    dbs_errno = DBS_E_ROLLBACK;
    return -1;
  }
  s->rollback_written = 0;
  return 0;
}

void dbs_rollback_close(dbs_session *s) {
  for (dbs_session_table *t = s->tables; t; t = t->next) t->rollback = nullptr;
  if (s->rollback_group >= 0) {
    al_group_delete(s->rollback_group);
    s->rollback_group = -1;
  }
  if (s->rollback) {
    sclose(s->rollback);
    s->rollback = nullptr;
    if (s->rollback_name) unlink(s->rollback_name);
  }
  al_free(s->rollback_name);
  s->rollback_name = nullptr;
  s->rollback_written = 0;
}
