// Memory allocator: groups of chunks, freeable blocks with a checked header, string areas,
// element tables, the heap report and the memory log. Every program takes its memory here.
#pragma once
#include <cstddef>
#include <cstdint>

// Allocation flags of al_alloc.
enum : int32_t {
  AL_STATIC = 1,     // the static group (memory kept for the life of the process)
  AL_DEFAULT = 2,    // the default group (id 0)
  AL_BY_ID = 4,      // the group whose id is given
  AL_BY_GROUP = 8,   // the group whose record is given
  AL_FREEABLE = 16,  // a freeable block with an AlMemBlockHeader
  AL_ZERO = 32,      // fill the memory with zero bytes
};

// Granularity of every size and address the allocator hands out: blocks are aligned for any type.
inline constexpr size_t AL_MEM_ALIGN = 16;

struct AlMemBlockHeader {
  int32_t id;                 // group id
  uint32_t size;              // block size including this header, a multiple of AL_MEM_ALIGN
  AlMemBlockHeader *next;
  AlMemBlockHeader *prev;
  uint64_t tag;               // state of the block (in use, free); also keeps the header 16-byte aligned
};
static_assert(sizeof(AlMemBlockHeader) == 32);

struct AlMemChunk;
struct AlMemFreeIndex;

struct AlMemGroup {
  int32_t id;
  uint32_t chunk_left;          // bytes not yet handed out in the current chunk
  char *chunk_cursor;           // next free byte of the current chunk, null without one
  char *str_cursor;             // next free byte of the string area
  AlMemGroup *next;             // chain of all groups
  AlMemChunk *chunks;           // newest first; the first is the current chunk
  uint32_t chunk_size;          // least size of a new chunk, a multiple of 1024
  AlMemBlockHeader *used_list;  // freeable blocks in use, newest first
  AlMemBlockHeader *free_list;  // free blocks
  uint32_t str_left;            // bytes left in the string area
  uint16_t free_pushes;         // blocks pushed on the free list since the last compaction
  int32_t used_bytes;           // cache of al_group_used_bytes, -1 = unknown
  AlMemFreeIndex *free_index;   // size classes of free_list for best fit, null until first needed
  // Zero memory of the current chunk, fresh from the system and never handed out: the bytes
  // from zero_from (above everything handed out) to zero_end; null when none is known.
  char *zero_from;
  char *zero_end;
};

struct AlElemTable {
  char *first;          // first element
  int32_t count;
  int32_t elem_size;
  int32_t first_free;   // 1-based, 0 = none free, -1 = chain not yet built
  int32_t group_id;     // group of overflow elements, -1 = static group
};

void *al_alloc(int32_t size, int32_t flags, int32_t group_id = 0, AlMemGroup *group = nullptr);
void al_free(void *p);
void *al_realloc(void *p, int32_t size);
char *al_strdup_in(int32_t group_id, const char *text, int32_t flags);
char *al_strdup(const char *text);
void *al_memdup_in(const void *src, int32_t size, int32_t flags, int32_t group_id);

int32_t al_group_create(uint32_t chunk_size, int32_t id);
int al_group_delete(int32_t id);
int al_group_reset(int32_t id);
int al_group_in_use(int32_t id);
int32_t al_group_used_bytes(int32_t id);
AlMemGroup *al_group_find(int32_t id);
int al_mem_classify(const void *addr, int32_t *size, int32_t *group_id);

AlElemTable *al_elem_table_create(int32_t count, int32_t elem_size, int32_t group_id);
void *al_elem_alloc(AlElemTable *table);
int al_elem_free(AlElemTable *table, void *elem);

void m_help(const char *source, int line, int flags);
void al_mem_error(const char *source, int line, int flags, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

using AlMemHook = void (*)();
AlMemHook al_set_low_memory_hook(AlMemHook fn);
AlMemHook al_set_low_memory_warning_hook(AlMemHook fn);
void al_set_memlog_hook(void (*fn)(const char *line));
void al_mem_big_chunks();

// Low-memory threshold in megabytes (0 = no check); the shell sets it from its resource.
extern uint32_t low_memory_threshold;

// Byte counters of the allocator: on the free-chunk list, obtained from the system, highest obtained.
struct AlMemStats {
  size_t free;
  size_t current;
  size_t total;
};
AlMemStats al_mem_stats();

// The memory log: path (computed once, empty = no log), open for appending with a heading,
// formatted lines (also passed to the memory-log hook), close.
const char *al_memlog_path();
void al_memlog_open();
void al_memlog_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void al_memlog_close();

// Test seam of the low-memory check: the process may obtain `bytes` more from now on.
#ifdef NTV_TEST_SEAMS
void al_mem_set_available_for_test(uint64_t bytes);
#endif

// What the allocator's low-memory warning and its report need of the tiers above it, installed by
// them when they initialise: the log message and the fatal end (logging: Log_mesg,
// al_fatal_exit), the program's name (logging) and the installation root (paths, al_vse_dir).
// Defaults: the warning and the fatal text on standard error, no name, no root.
struct AlMemServices {
  void (*warn)(const char *source, int line, const char *keyword, uint32_t flags, const char *text);
  void (*fatal)(const char *source, int line, const char *text);  // does not come back
  const char *(*progname)();
  const char *(*vse_dir)();
};
extern AlMemServices al_mem_services;
// Ends the process through al_mem_services.fatal (exit status 1 should it come back).
[[noreturn]] void al_mem_fatal(const char *source, int line, const char *text);
