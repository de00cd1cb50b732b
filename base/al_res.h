// Resources: the named settings of a program. A module declares a table of AlResource records
// (ended by a record with an empty name) binding names to its variables; resource files, the
// environment and run-time update commands set them.
#pragma once
#include <cstddef>
#include <cstdint>

struct AlResource;
using AlResConvert = int (*)(AlResource *record, const char *text);

struct AlResource {
  const char *name;
  void *variable;
  uint32_t flags;
  int32_t size;              // bytes of a character-array variable
  const char *default_text;
  AlResConvert convert;      // used instead of the type's conversion with AL_RES_CONVERT
  const char *env_name;      // null: the name in upper case; "": none
  int (*on_change)();        // after a run-time change; negative fails it
};
using AlResourceSet = AlResource;  // a set is the first record of its table

enum : uint32_t {
  AL_RES_CHAR = 0x001,            // first character of the text
  AL_RES_SHORT = 0x002,           // int16_t
  AL_RES_LONG = 0x004,            // int32_t
  AL_RES_LONG2 = 0x008,           // int32_t, the same conversion
  AL_RES_FLOAT = 0x010,
  AL_RES_DOUBLE = 0x020,
  AL_RES_CHARARR = 0x040,         // char[size]
  AL_RES_STRING = 0x080,          // char *, a freeable copy
  AL_RES_CONVERT = 0x100,
  AL_RES_BYTE = 0x200,            // a small number in one byte
  AL_RES_OCTAL = 0x400,
  AL_RES_HEX = 0x800,
  AL_RES_LITERAL = 0x1000,        // no backslash escapes expanded
  AL_RES_ENV = 0x2000,            // a non-empty environment variable wins
  AL_RES_SET = 0x4000,            // state: set to something other than the default text
  AL_RES_RUNTIME = 0x8000,        // may be changed at run time
  AL_RES_RESERVED = 0x10000,      // empty record for al_add_resource
  AL_RES_EXPORT = 0x20000,        // every value is exported to the environment
  AL_RES_EXPORT_CHANGED = 0x40000,  // a value other than the default is exported
  AL_RES_EXPORTED = 0x80000,      // state: the environment holds our own export
};
inline constexpr uint32_t AL_RES_TYPE_MASK = 0x2FF;
inline constexpr int AL_RES_MAX_SETS = 5;

int al_add_resources(AlResourceSet *set);
// Forgets a set added by al_add_resources (a library that goes out of the process takes its set
// with it): the string copies its records hold are freed and their variables become null.
void al_remove_resources(AlResourceSet *set);
int al_load_resfile(const char *name, AlResourceSet *set);
int al_load_resfile_all(const char *name);
int al_set_resource(const char *name, const char *text, int use_convert);
int al_set_resource_value(AlResource *record, const char *text, int use_convert);
AlResource *al_find_resource(const char *name, int mode);
int al_add_resource(const AlResource *record, AlResourceSet *set);
int al_change_resource(int (*on_change)(), const char *name, AlResourceSet *set);
int al_update_resources(const char *commands, AlResourceSet *set);
int al_update_resource(AlResource *record, const char *value, int op);
// The value as text into buffer of `size` bytes: 1, or -1 (unknown name, no text form, too long).
int al_get_resource(const char *name, char *buffer, size_t size = 1024);
void al_print_resources();
char *al_res_class(const char *program, char *out);
long al_res_atol(const char *text, uint32_t flags);
int al_res_envname(const AlResource *record, char *out);
char *al_strlower(char *text);
char *al_strip_blanks(char *text);
char *al_strip_space(char *text);

// Test seam: no set registered and no undefined name kept, as in a new program; the string copies
// the resources hold are freed and their variables (still pointing at them) become null again.
// The records of the sets keep their state (AL_RES_SET, AL_RES_EXPORTED, filled reserved records).
#ifdef NTV_TEST_SEAMS
void al_res_reset_for_test();
#endif
