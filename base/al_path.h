// Installation paths and logical file names: the installation root, temporary directory, host
// name and release text, the environment with its registry fall-back, ${VAR} expansion, and the
// candidate sequence through which every file opened by name is resolved.
#pragma once
#include "base/al_explode.h"
#include <cstddef>
#include <cstdint>

struct STRM;

// Options of a resolution (ExplodeState::options).
enum : uint8_t {
  EXPLODE_SETUP = 1,
  EXPLODE_NOLOG = 2,     // "{nolog}": failures are not reported through the log
  EXPLODE_NOFDLOG = 4,   // "{nofdlog}"
  EXPLODE_NOSYSLOG = 8,  // "{nosyslog}"
};

// Kinds of logical names (bits of the kind table).
enum : uint32_t {
  F_OBJ = 1,     // compiled 4GL object
  F_FORM = 2,    // form
  F_MENU = 4,    // menu
  F_VRDD = 8,    // run-time data-dictionary file
  F_SRC = 16,    // source
  F_AUD = 32,    // audit file
  F_TABL = 64,   // table file
  F_ADDF = 128,  // additional file
};

// Next candidate for `name` into `out` (256 bytes): 1, or 0 when there is none. Call with
// found 0 first and after each failed try, with found 1 after a success (ends the sequence).
int _explode_fname(char *out, const char *name, const char *tag, int found, ExplodeState *state);
int explode_audit(int cnum, const char *name, char *out);  // out: 256 bytes
// The same into out of size bytes: 0 also when the candidate does not fit (out then empty).
int explode_audit_n(int cnum, const char *name, char *out, size_t size);
int explode_table(const char *name, char *out);
void al_set_dyn_path_provider(const char *(*fn)());
const char *al_dyn_path_elems();

// Expands ${VAR} references of a path into `out` of `size` bytes: 0 on failure, 1 on success,
// 2 when "${DYN_PATH_ELEMS}" was kept for later expansion.
int al_expand_env(const char *path, char *out, int remote, size_t size = 256);

// Installation values.
const char *al_vse_dir();             // the root ($VSE) with '/' separators, no trailing '/'
const char *al_vse_dir_ex(int flags);  // 1: without backslash conversion; 2: the raw value
void al_set_vse_dir(const char *text);
const char *al_vse_tmp_dir(int flags);  // 1: for remote use
const char *al_vse_tmp();
const char *al_vse_hostname();
const char *al_release_text();
int al_find_bin_program(const char *name, char *out_path);
char *al_scratch1();
char *al_scratch2();
char *al_scratch3();

// Environment.
const char *al_getenv(const char *name, int registry_first);
const char *al_getenv0(const char *name);
int al_putenv(const char *name, const char *value);

// Opens the first existing file of a ';'-separated list of names under the installation root.
STRM *al_vse_sopen(const char *mode, const char *format, int flags, ...) __attribute__((format(printf, 2, 4)));
STRM *al_vse_sopen_rt(const char *format, ...) __attribute__((format(printf, 1, 2)));
STRM *al_vse_sopen_mode(const char *format, const char *mode, ...);
STRM *al_vse_sopen_flags(const char *format, const char *mode, int flags, ...);
// The list of alternatives that al_vse_sopen tries for the names (at most `size` bytes): 1, or 0
// when the names or the list do not fit.
int al_vse_alternatives(const char *names, int flags, char *out, size_t size);

// Java class path (at most 8,191 characters).
void PrependJavaFilesToClassPath(char *out);
int AddJarFilesFromDirToClassPath(const char *dir, char *out, int length);

// The value of key in section of the profile file "<root>/lib/<file>" (".ini" in any case ends
// the name as ".ini"): its length, the empty text by default (al_path_profile.cpp).
int al_profile_string(char *out, int size, const char *key, const char *section, const char *file);
