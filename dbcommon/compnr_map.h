// Company-number map records, shared by the shell and the drivers: the pairs of one mapping
// (logical-to-physical pairs, physical-to-logical entries), the mapping list of a parsed
// lib/compnr file, its storage as one block (private or in the shell's shared-memory segment),
// the shared environments under the segment's root, and the lookups.
// Every link inside a block is a self-relative offset (0: none), so a block reads the same at
// whatever address a process maps it.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "proto/dbp_bodies.h"

inline constexpr uint16_t COMPNR_MAP_TAG = 0xC0DA;
inline constexpr uint16_t COMPNR_ROOT_HEADER = 0xB501;

// A link: the distance from the field to its target, 0 for none.
template <class T>
const T *compnr_at(const int32_t &link) {
  return link ? reinterpret_cast<const T *>(reinterpret_cast<const char *>(&link) + link) : nullptr;
}

struct compnr_phys {   // one physical company and the logical ones that share it
  uint16_t physical;
  uint16_t capacity;
  uint16_t count;
  uint16_t pad;
  int32_t next;      // compnr_phys
  int32_t logicals;  // count times u16
};
struct compnr_map {
  uint16_t tag;       // COMPNR_MAP_TAG
  uint16_t capacity;
  uint16_t count;     // pairs
  uint16_t pad;
  int32_t pairs;      // count times {u16 logical, u16 physical}
  int32_t phys;       // compnr_phys, newest first
};
struct compnr_spec {
  int32_t name;  // text: table (8), module (5) or package (2 characters)
  int32_t map;   // compnr_map
  int32_t next;  // compnr_spec
};
struct compnr_env {
  int32_t key;    // text "<root>@<host> <modification time>"
  int32_t next;   // compnr_env (shared list)
  int32_t specs;  // compnr_spec, the file's list
};

// One mapping as the reader builds it: the pairs in order of addition and the physical
// entries newest first (no entry for a pair that maps a company onto itself).
struct CompnrSpecData {
  std::string name;
  std::vector<std::pair<uint16_t, uint16_t>> pairs;  // (logical, physical)
  std::vector<DbpCompnrEntry> entries;
};

// ---- The file lib/compnr<release> (compnr_file.cpp) ----------------------------------------
// The installation's file: "$VSE/lib/compnr" and the release text.
std::string compnr_file_path();
// The key under which the parsed file is shared: "<root>@<host> <UTC modification time>",
// "no-time" without a file, empty without a host name.
std::string compnr_make_key(const std::string &path);
// The file's text: 1, or 0 when it cannot be opened.
int compnr_read_file(const std::string &path, std::string *text);
// Parses the lines of the file: 0 with the specs (list order, folded), or -1 when a line was
// rejected: then nothing is kept and *rejected holds one entry per rejected line and company
// ("\n<line> (phys = %03d, log = %03d):\n<reason>.").
int compnr_parse_lines(const std::string &text, std::vector<CompnrSpecData> *out, std::string *rejected);

// Lays out the key and the specs (in list order) as one environment in a block that `alloc`
// gives (zeroed memory, or null when none is left): the environment, or null.
const compnr_env *compnr_build(const std::string &key, const std::vector<CompnrSpecData> &specs,
                               void *(*alloc)(int32_t size));

// Lookups over a spec list (null: none). The default map has no pairs.
const compnr_map *compnr_default_map();
// The map of the spec named like the table cut to 8, then 5, then 2 characters; else the default.
const compnr_map *compnr_find_in(const compnr_spec *specs, const char *table);
// The physical company of a logical one (the pairs from the last to the first); unchanged when
// the company is not listed.
int map_compnr(int company, const compnr_map *map);
// The logical companies that share the physical one: their count, and *out their array.
int compnr_logicals_of(const compnr_map *map, int physical, const uint16_t **out);
// 1 when the company is not mapped or maps onto itself.
int compnr_is_identity(const compnr_map *map, int company);
// The mapping list back as the SEND_COMPNR body describes it.
DbpCompnrMap compnr_body_of(const compnr_env *env);
// The dump of compnr_dump: the shared environments (marking `used`), else the process's own.
std::string compnr_dump_text(const compnr_env *used, const compnr_env *local);

// ---- The shell's shared-memory segment --------------------------------------------------
// The root's slot is a word of the segment header's user area (0 none, -1 being made, else the
// root's offset from the segment's start); the word after it holds the process id that set -1.
inline constexpr int COMPNR_ROOT_SLOT_AT = 60;
inline constexpr int COMPNR_ROOT_MAKER_AT = 64;

struct compnr_root {
  uint16_t header;  // COMPNR_ROOT_HEADER
  uint16_t busy;    // a process is storing an environment
  int32_t envs;     // compnr_env, newest first
  int32_t owner;    // the process id that set busy
};

// Makes or checks the root (the segment must be attached): 0, or -1.
int compnr_shm_init();
// The shared environment with exactly this key, or null.
const compnr_env *compnr_shm_find(const std::string &key);
// Stores a copy of the specs under the key unless one is there by now: 0 with *out the shared
// environment, -1 when the segment is full or the busy flag cannot be had.
int compnr_shm_store(const std::string &key, const std::vector<CompnrSpecData> &specs, const compnr_env **out);
// Every shared environment, newest first (none without a root).
std::vector<const compnr_env *> compnr_shm_envs();
// How long a wait for another process's marker or busy flag may last before it is given up
// (milliseconds; 5000 by default): tests shorten it.
void compnr_shm_set_patience(int milliseconds);
