// Data languages: the table of the languages in which multi-language values are kept, read from
// $VSE/lib/data_langs (a base language, the available languages, then the languages marked '+'
// or '-'), and the current data language.
#pragma once

// One entry of the table: the code (3 lower-case characters and a zero) and its status.
struct AlDataLang {
  char code[4];
  char status;  // 'b' base, 'a' available, '+' or '-'
};
static_assert(sizeof(AlDataLang) == 5);

inline constexpr int AL_DATA_LANG_UND = 63;  // index of the code "und"

// Reads and parses lib/data_langs once (while the first count is 0); the current index becomes 0.
void al_read_data_langs();
// Parses the text of a data_langs file; a malformed file ends the process after the message.
void al_parse_data_langs(const char *text);
// Forgets the lists, as before the file was read (tests that read it again in one program).
void al_data_langs_reset_for_test();

// The first count (base and available languages), -1 when none are defined. Reads the file when
// it has not been read yet, so that programs without the user set-up see the table too.
int al_data_lang_count();
int al_data_lang_total();
const AlDataLang *al_data_lang_table();
const AlDataLang *al_data_lang_current();
int al_data_lang_index();
const char *al_data_lang_name(int index);
int al_data_lang_by_name(const char *code);
int al_data_lang_select(const char *code);  // 0 when found, 1 when not
void al_data_lang_set_index(int index);
// The entry at *index and its status through the outputs that are given, then *index + 1: 1;
// 0 when the index is outside the table; -1 when no data languages are defined.
int al_data_lang_next(const AlDataLang **entry, char *status, int *index);
// True when data languages are defined (read without reading the file).
bool al_data_langs_defined();

// The whole content of a file under the installation root, zero-terminated, kept for the life
// of the process; null when it cannot be opened.
char *al_read_lib_text(const char *name);
