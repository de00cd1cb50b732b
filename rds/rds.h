// The row data store (RDS): rows of one column layout in a byte space of 8192-byte memory blocks
// that spills into an overflow file, in fixed, split or packed (delta-coded) form, optionally
// with a sorted index, a sort specification and a group record; its store image is what the
// shell and the drivers exchange. rds/README.md gives the picture; rds/rds_layout.h the layouts.
#pragma once
#include <cstdint>

struct STRM;

// RDS column types.
enum : int32_t {
  RDS_CHR = 1,   // unsigned byte
  RDS_SHT = 2,   // 16-bit signed integer, big-endian
  RDS_LNG = 3,   // 32-bit signed integer, big-endian
  RDS_FLT = 4,   // IEEE single, host byte order, unaligned
  RDS_DBL = 5,   // IEEE double, host byte order, unaligned
  RDS_STR = 6,   // fixed-length text, blank-padded
  RDS_VSTR = 7,  // text stored trimmed in packed rows
  RDS_RAW = 8,   // fixed-length bytes
  RDS_VRAW = 9,  // bytes stored trimmed in packed rows
};

// Column state bits; the first four are mutually exclusive (`state & RDS_STATE_MASK`).
enum : uint8_t {
  RDS_VALUE = 1,
  RDS_CLEAR = 2,
  RDS_NULL = 4,
  RDS_LAST_ITEM = 16,  // last item of a packed row
  RDS_FILLER = 32,     // with 16: the filler item of an unchanged packed row
  RDS_UNREF = 64,
  RDS_STATE_MASK = 71,
};

// Split-format state codes, 2 bits per column.
enum : int { RDS_CODE_VALUE = 0, RDS_CODE_UNREF = 1, RDS_CODE_CLEAR = 2, RDS_CODE_NULL = 3 };

// Store flags.
enum : int32_t {
  RDS_PACKED = 2,
  RDS_FIXED = 4,
  RDS_INDEXED = 8,
  RDS_KEEP = 16,      // rds_reset without force and rds_reset_list leave the store alone
  RDS_OWN_POOL = 32,  // the store created its memory group and deletes it when freed
  RDS_SPLIT = 64,     // fixed data part followed by the state bytes
  RDS_GROWING = 128,  // the slot array grows instead of spilling into the overflow file
};

// Group functions.
enum : int16_t {
  RDS_MIN = 1,
  RDS_MAX = 2,
  RDS_COUNT = 3,
  RDS_SUM_LONG = 4,
  RDS_AVG_LONG = 5,
  RDS_SUM_DBL = 6,
  RDS_AVG_DBL = 7,
  RDS_REFCNTD = 8,
  RDS_REFCNTU = 9,
};

inline constexpr int32_t RDS_BLOCK = 8192;          // bytes of one memory block
inline constexpr int32_t RDS_SLOTS = 16;            // slots at creation
inline constexpr int32_t RDS_MAX_SIZE = 30960;      // largest row size and reduce size
inline constexpr int32_t RDS_INDEX_STEP = 256;      // index capacity at creation and growth step
inline constexpr int32_t RDS_IMAGE_PIECE = 3096;    // images move in pieces of this size
inline constexpr int32_t RDS_DELETED = 0x7FFFFFFF;  // index entry marked deleted
// Largest byte count of an image accepted from a peer.
inline constexpr int32_t RDS_IMAGE_MAX = 1 << 30;

struct rds_col {
  int32_t type;
  uint8_t state;       // state in the current row
  uint8_t last_state;  // state in the previously packed row
  int16_t size;        // bytes of one element
  int16_t offset;      // offset in the unpacked row
  int16_t dept;        // number of elements
};

// Grouping description: key columns (1-based, ended by 0; empty for a single group) and the
// (0-based column, function) pairs of the aggregates.
struct RdsGroup {
  int16_t *key_cols;
  int32_t nr_funcs;
  int16_t *funcs;
};

struct RdsServices;

struct RDS {
  RDS *next;  // chain of the query that created it
  const RdsServices *services;  // its owner's services (rds_services without one)
  int32_t nr_slots;
  unsigned char **slots;  // one per memory block of the byte space, null until taken
  rds_col *cols;
  int16_t nr_cols;
  int16_t reduce_size;  // longest stored form of one row
  int16_t row_size;     // length of one unpacked row
  int32_t tot_entry;    // rows held
  int32_t cur_entry;    // rows appended while filling, next row to read while reading
  int32_t tot_bytes;    // end of the furthest write
  char *overflow_name;
  STRM *overflow_stream;
  int32_t flags;
  int32_t pool;  // memory group of the header and its arrays
  RdsGroup *group;
  int32_t byte_pos;        // next packed row
  unsigned char *row_buf;  // packed: previous/current row image; split: state bytes of the current row
  int16_t *sort_spec;      // 1-based columns, negative descending, ended by 0
  int32_t *index;          // row numbers in key order
  int32_t tot_idx;         // capacity of index
  int32_t packed_bound;    // rds_packed_bound of the layout, fixed at creation
};

// What the store needs of the query processor above it, installed by its owner; the defaults
// serve a program without one: traces and reported errors go to standard error, recorded error
// numbers and texts are dropped, stores without own pool hang on one process-wide chain, the
// trace mask is 0, value sets take one memory group of the process.
struct RdsServices {
  void (*trace)(const char *text);   // query-processor trace output
  void (*error)(const char *text);   // an error reported to the user (qp_error)
  void (*record_errno)(int number);  // the current query's error number
  void (*record_errmsg)(const char *text);
  RDS **(*query_chain)();    // the current query's chain head, null without a query
  uint32_t (*trace_mask)();  // bit 0x4000 traces image items
  int32_t (*query_pool)();   // the current query's memory group for its value sets
};
// The services of the process: those of a store created without an owner and of conditions met
// outside a store. An owner (the shell's query processor, a driver) hands its own record to the
// stores it creates; each store keeps it, so that nothing is swapped while another owner works.
extern RdsServices rds_services;
// The services a store answers to: its owner's, or those of the process.
inline const RdsServices &rds_services_of(const RDS *rds) {
  return rds && rds->services ? *rds->services : rds_services;
}

// Creation: null on failure (sizes above RDS_MAX_SIZE are logged). Without a pool (0) the store
// makes its own (flag 32). The descriptors are copied and every state set to VALUE. `owner` is
// the services of the creator (null: the process's), kept with the store.
RDS *rds_create(int32_t flags, int32_t pool, int32_t reduce_size, int32_t row_size, int32_t nr_cols,
                const rds_col *cols, const RdsServices *owner = nullptr);
RDS *rds_create_packed(int32_t flags, int32_t pool, int32_t reduce_size, int32_t row_size, int32_t nr_cols,
                       const rds_col *cols, const RdsServices *owner = nullptr);
// The packed-row bound of a layout: row size + 3 per column + 2 per type 7 or 9 column + 4.
int32_t rds_packed_bound(int32_t row_size, int32_t nr_cols, const rds_col *cols);

// Rows (results 0 or -1 unless said otherwise).
int rds_append_row(RDS *rds, const void *row);
int rds_insert_index(RDS *rds, const void *row, int32_t position, int replace);
int rds_insert_first(RDS *rds, const void *row);
int rds_insert_sorted(RDS *rds, const void *row);
int rds_insert_distinct(RDS *rds, const void *row);
int rds_insert_distinct_value(RDS *rds, const void *row);
int rds_insert_group(RDS *rds, const void *row, int action);
int rds_replace_current(RDS *rds, const void *row);
int rds_delete_current(RDS *rds);
int rds_delete_index_entry(RDS *rds, int32_t position);
void rds_compact_index(RDS *rds);
// 1 with the position of an equal key, 0 with the insert position, -1 on a read failure. `rowbuf`
// (row_size bytes) receives the rows compared; key states are split state bytes or null.
int rds_search(RDS *rds, const void *key, int32_t *position, void *rowbuf, const unsigned char *key_states,
               const int16_t *sort_spec);
int rds_search_key(RDS *rds, const int16_t *sort_spec, const void *key, const unsigned char *key_states,
                   void *rowbuf, int32_t *position);
// 0, 1 at the end, -1 on failure.
int rds_next_row(RDS *rds, void *destination);
int rds_read_row(RDS *rds, void *destination, int32_t row_number);
int rds_rewind(RDS *rds);
int rds_skip_rows(RDS *rds, int32_t n);
bool rds_at_end(const RDS *rds);
void rds_last_row(const RDS *rds, void *destination);
void rds_clear_counts(RDS *rds);
// Sorts the index of a store under its sort specification (with rds_sort_compare).
void rds_sort_index(RDS *rds);

// Packed rows: the packed length written to `out` (rds_packed_bound bytes), and the bytes consumed
// of `len` (0 at a zero header, -1 for a damaged row); unpacking goes into row_buf and the states.
int32_t rds_pack_row(RDS *rds, int32_t row_number, const void *row, unsigned char *out);
int32_t rds_unpack_row(RDS *rds, const unsigned char *packed, int32_t len);

// The byte space: rds_write 0 or -1; rds_read the bytes read (cut at tot_bytes) or -1.
int rds_write(RDS *rds, int64_t offset, const void *bytes, int32_t length);
int32_t rds_read(RDS *rds, int64_t offset, void *buffer, int32_t length);
unsigned char *rds_block_get();
void rds_block_put(unsigned char *block);

// Store images. From memory (`length` bytes) or a stream; a damaged image is refused (-1) and
// leaves the store empty. rds_read_image_block reads one image into a new allocation of `pool`
// (counts re-encoded in front), or with skip drops it; null on failure or skip.
int rds_unpack(RDS *rds, const void *image, int64_t length);
// The same from the image's parts: its row count and its `bytes` bytes (none: an empty store).
int rds_unpack_counted(RDS *rds, uint32_t rows, const void *data, uint32_t bytes);
int rds_read_image(RDS *rds, STRM *stream);
unsigned char *rds_read_image_block(int32_t pool, STRM *stream, int skip);
int rds_dump_items(STRM *stream, RDS *rds);

// The fullness test; the threshold of n = 0 comes from RDS_FULL in the environment, else from
// what the owner handed in (its rds_full resource), else 5.
bool rds_full(const RDS *rds, int32_t n);
void rds_set_full_resource(int32_t value);
int32_t rds_full_threshold();

// Column states.
void rds_set_col_state(rds_col *col, uint8_t state);
int rds_col_state(const RDS *rds, int column, const unsigned char *state_bytes);  // 0-based column
int rds_col_id(const RDS *rds, const rds_col *col);
int32_t rds_state_bytes(const RDS *rds);  // ceil(nr_cols / 4)
void rds_states_to_bitmap(const RDS *rds, unsigned char *state_bytes);
void rds_bitmap_to_states(RDS *rds, const unsigned char *state_bytes);
int32_t rds_row_size(const RDS *rds);

// Trace dumps: header, columns, sort and group description and the rows in full (level 2 and
// above adds the items of packed rows); the reduction figures and rows; the rows alone.
void rds_dump(RDS *rds, int level);
void rds_info(RDS *rds);
void rds_dump_rows(RDS *rds);

// Lifecycle.
void rds_reset(RDS *rds, int force);
void rds_reset_list(RDS *first);
void rds_free(RDS *rds);
void rds_free_list(RDS *first);
void rds_free_list_unkept(RDS **head);
void rds_free_by_pool(RDS **head, int32_t pool);
void rds_free_blocks(RDS *rds);
void rds_close_overflow(RDS *rds);
