// Rollback images of a session: the row images a database layer that undoes a transaction itself
// hands the framework (the row before each change, an action byte in front), kept per session
// table in memory and, 100 at a time, written to the session's overflow file; discarded at
// commit, abort and the read-only start.
#pragma once
#include <cstdint>

struct dbs_session;
struct dbs_session_table;

inline constexpr int DBS_ROLLBACK_PER_CHUNK = 10;    // images of one chunk
inline constexpr int DBS_ROLLBACK_CHUNKS = 10;       // chunks of one table's buffer
inline constexpr int DBS_ROLLBACK_IMAGES = DBS_ROLLBACK_PER_CHUNK * DBS_ROLLBACK_CHUNKS;
inline constexpr int DBS_ROLLBACK_OFFSETS = 20;      // overflow offsets of one index record

// Where the overflow writes of a table went: one file offset per write of 100 images.
struct dbs_rollback_index {
  dbs_rollback_index *next;
  int32_t count;
  int32_t offsets[DBS_ROLLBACK_OFFSETS];
};

// The images of one session table (in the session's rollback memory group).
struct dbs_rollback_images {
  int32_t count;                          // 0 to 100 in memory
  int32_t length;                         // of every image of the table (its first image's)
  uint8_t *chunks[DBS_ROLLBACK_CHUNKS];   // each DBS_ROLLBACK_PER_CHUNK images
  dbs_rollback_index *index;              // the newest index record first
};

// Stores one image of `length` bytes: with an action byte other than 0 the byte and the first
// length - 1 bytes of `image`, else `length` bytes. The 101st image of a table first writes the
// 100 in memory to the session's overflow file. 0, or -1 with dbs_errno (501 memory, 516 a file
// error: the images stay in memory and the next image tries again, 215 an image of another length).
int dbs_rollback_add(dbs_session_table *table, const uint8_t *image, uint8_t action, int32_t length);
// Discards every image of the session and empties its overflow file: 0, or -1 with 516.
int dbs_rollback_reset(dbs_session *session);
// Closes the overflow file and removes it, with the images (session close).
void dbs_rollback_close(dbs_session *session);

// The images of a session table, or null (for the layer that reads them back, and tests).
dbs_rollback_images *dbs_rollback_of(dbs_session_table *table);
