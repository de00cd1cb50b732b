// Message texts and catalogues: replaceable text tables (AlTextEntry) whose texts catalogues under
// $VSE/lib/textinf replace per language, the base library's own table (AL_ keys), and the texts
// of database error numbers, a name checksum, process times and machine-type names.
#pragma once
#include <cstdint>

#include "base/al_errtext.h"

// One row of a replaceable text table; a row with a null key ends the table.
struct AlTextEntry {
  const char *key;
  const char **text_ptr;     // the module's pointer to its text
  const char *default_text;  // the built-in text, backslash escapes written out
};

// The base library's messages, in the order of its table.
enum AlMsgId {
  AL_CANTOPEN,
  AL_UNEXEOL,
  AL_BADSETNO,
  AL_DISCARD,
  AL_IDENTICAL,
  AL_OVERLAP,
  AL_UNEXPEOF,
  AL_EMPTYSTR,
  AL_UNKENT,
  AL_RESNOTFND,
  AL_BADRESTYPE,
  AL_VRCN,
  AL_MAXVRC,
  AL_MAXRES,
  AL_MSG_COUNT
};
// The current text of a base-library message (its default until a catalogue replaces it).
const char *al_msg(AlMsgId id);
// The base library's table, for hashtext (catalogue "al").
extern AlTextEntry al_text_table[];

void al_text_defaults(AlTextEntry *table);
int hashtext(int language, const char *catalogue, AlTextEntry *table);
AlTextEntry *al_text_find(AlTextEntry *table, const char *key);
void al_text_print(const AlTextEntry *table);
int al_textfile_walk(int (*fn)(const char *key, const char *text, void *arg), void *arg, const char *name,
                     int language);
void al_textfile_dump(const char *name, int language);

// Error texts (those of errno and the platform are in al_errtext.h).
const char *al_db_errtext_default(int32_t code);  // installed as the al_db_errtext hook

int al_name_key(const char *text);
int32_t al_process_times(int32_t out[4]);
const char *al_machine_name(int machine);

// The run-time message table (keys MR_) of the 4GL run time; null outside the shell.
extern AlTextEntry *vsh_mr_texts;
int al_mr_texts_load();
void al_mr_texts_defaults();
void al_mr_texts_free();
