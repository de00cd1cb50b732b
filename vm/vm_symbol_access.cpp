// Symbols by name, the query id of a query symbol, a symbol's memory check and the symbol
// flags of a data-dictionary type, the comparison of a symbol's text.
#include <cstring>

#include "base/al_hash.h"
#include "base/al_mem.h"
#include "base/debug_bits.h"
#include "text/tss_locale.h"
#include "vm/vm_hooks.h"
#include "vm/vm_process.h"
#include "vm/vm_symbol.h"

// Answers questions about symbols and their texts without changing them. Unusable input such as a
// null symbol, a null table or an unknown type gets a neutral answer (null, -1, false or 0)
// instead of an error message, so callers must test the result.
vm_symbol *sym_lookup(AlHashTable *table, const char *name) {
  if (!table || !name) return nullptr;
  return static_cast<vm_symbol *>(al_hash_lookup(table, name, 0));
}

int32_t get_qid(const vm_symbol *s) {
  if (!s) return -1;
  int32_t id = int32_t(s->slot_word & 0xFFFF);
  bool valid = id != 0xFFFF;
  if (vm_trace_level >= 3 && (vm_trace_word & DBG_FUN))
    vm_tracef("get_qid(\"%s\") returns id %d %s\n", s->name ? s->name : "", id, valid ? "valid" : "invalid");
  return valid ? id : -1;
}

bool sym_memory_valid(const vm_symbol *s) {
  if (!s) return false;
  int32_t id = s->malloc_id;
  if (id == -1 || id == -2 || id == -3) return true;
  return id >= 0 && al_group_in_use(id) != 0;
}

uint32_t dd_type_to_sym_flags(int32_t type) {
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12: return SYM_LONG;
    case 4:
    case 5: return SYM_DOUBLE;
    case 6:
    case 15: return SYM_STRING;
    case 13: return SYM_COMBINED;
    // Depends on the store mode at the time of the call, so the same type can give different flags
    // later.
    case 14: return TSSstore_mode() > 0 ? SYM_STRING : SYM_STRING | SYM_TSS_STRING;
    default: return 0;
  }
}

int sym_text_compare(int32_t length, const char *text, const char *other, int32_t n, int32_t *position) {
  int32_t i = 0;
  int diff = 0;
  for (; i < n; ++i) {
    // Past length the text counts as zero bytes: "ab" with length 2 against "abc" gives 0 - 99 =
    // -99 at position 2.
    int a = i < length ? static_cast<unsigned char>(text[i]) : 0;
    int b = static_cast<unsigned char>(other[i]);
    if (a != b) {
      diff = a - b;
      break;
    }
    // Both bytes are zero here, so position stays on the terminator.
    if (b == 0) break;
  }
  if (position) *position = i;
  return diff;
}
