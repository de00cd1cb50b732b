// Multi-language symbols: a TSS string that keeps one text per data language. Each element is
// an 8-byte header {32-bit handle of its language buffer (0: flat), version} and the current
// language's text; the buffer holds one slot per language (text and status byte). Also the
// EXPR views into a string and the check that catches a view used after its base changed.
#pragma once
#include <cstdint>

#include "vm/vm_symbol.h"

inline constexpr int MLSYM_HEADER = 8;
inline constexpr unsigned char MLSYM_FRESH_STATUS = 127;

bool mlsym_env_active();
void mlsym_env_reset_for_test();  // forget the cached answer (tests that change languages)
int mlsym_language_count();       // N, the number of data languages (0 when none)
// Inline: every string argument of a built-in asks (the languages are looked up only for a TSS string).
inline bool mlsym_is_ml(const vm_symbol *s) {
  return (s->flags & (SYM_TSS_STRING | SYM_EXPR)) == SYM_TSS_STRING && mlsym_env_active();
}
int mlsym_size_add(int size);
int mlsym_size_sub(int size);
inline int sym_string_size(const vm_symbol *s) { return mlsym_is_ml(s) ? s->sym_size - MLSYM_HEADER : s->sym_size; }
// The address of a symbol's value: a multi-language string's current text, null for a view whose
// base changed; anything but a TSS string has it in `contents` (inline: every argument asks).
void *mlsym_tss_value_address(const vm_symbol *s);
inline void *sym_value_address(const vm_symbol *s) { return (s->flags & SYM_TSS_STRING) ? mlsym_tss_value_address(s) : s->contents; }
void *mlsym_value_address(const vm_symbol *s, int language);
const char *mlsym_language_text(const vm_symbol *s, int slot);
int mlsym_language_status(const vm_symbol *s, int slot);
bool mlsym_is_fallback(const vm_symbol *s, int slot);
// The data size of a symbol (STRING ARRAY: its first dimension pair's product).
int32_t sym_data_size(const vm_symbol *s);

// Element headers.
uint32_t mlsym_handle(const char *element);
uint32_t mlsym_version(const char *element);
void mlsym_set_version(char *element, uint32_t version);
// The language buffer of a handle (null for 0 or a stale handle).
unsigned char *mlsym_buffer(uint32_t handle);

void sym_strlen_fix(vm_symbol *s);
void sym_clean(vm_symbol *s);
void mlsym_init_elements(int offset, vm_symbol *s);
void mlsym_invalidate(vm_symbol *s, int offset);
void mlsym_select_language(vm_symbol *s);
void mlsym_fill(int byte, int offset, vm_symbol *s);
int mlsym_fill_from_mlvbuf(const unsigned char *buffer, int length, vm_symbol *s);
void mlsym_copy(vm_symbol *target, const vm_symbol *source, int bytes);
int mlsym_is_correct(const vm_symbol *s, int report);
// Gives a flat element of sym_size bytes a buffer: every slot its text and status 127.
void mlsym_alloc_languages(char *element, int sym_size, int32_t malloc_id);
// Drops an element's buffer when every slot is undefined (the first slot's text stays).
void mlsym_collapse(int text_size, int32_t malloc_id, char *element);
void mlsym_free_languages(vm_symbol *s);
// After the element size grew: every language buffer within the first `bytes` of the data is
// reallocated to (sym_size - 7) x N bytes (its contents kept).
void mlsym_resize_languages(vm_symbol *s, int bytes);
// After the element size changed from old_size to sym_size: the first element's language slots
// move to their new places with their status bytes (a FIXED symbol's new tails are blanks).
// old_size 0: the headers are initialised and the translations invalidated. A symbol that is
// not multi-language, or flat, gets blanks (FIXED) or zeros between the old and the new end.
void mlsym_resize_elements(int old_size, vm_symbol *s);
// After the element size shrank: the first element's buffer packed from slots of old_size - 7
// to slots of sym_size - 7 bytes, each with its status byte.
void mlsym_shrink_languages(vm_symbol *s, int old_size);

// EXPR views: the base rebuilt as a plain symbol (false after the fatal error); the staleness check.
bool expr_base_symbol(vm_symbol *out, int check, const vm_symbol *view);
bool expr_check_base(const vm_symbol *base, const vm_symbol *view);
// The version of the element of a string at that address, for a view made now (0 when not
// multi-language).
int32_t mlsym_view_version(const vm_symbol *s, const char *element);
