// The multi-language text built-ins over the VM's multi-language symbols (vm/vm_mlsym.h): an
// element is an 8-byte header and the current language's text; its language buffer holds one
// slot per data language, the text and a status byte whose low six bits name the language the
// text is in (63: none) and whose bit 0x80 marks a text taken over from another language.
#include "builtins/bi_multilang.h"

#include <cstring>
#include <string>

#include "base/al_datalang.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

constexpr int kMarkBase = 64;

// The language index of the optional argument i: the current one when it is absent; -1 after the
// fatal error of an unknown language (or of a language outside a multi-language environment).
int language_arg(int argc, int i, const char *builtin) {
  bool ml = mlsym_env_active();
  if (argc < i) return ml ? (al_data_lang_index() < 0 ? 0 : al_data_lang_index()) : 0;
  char code[16];
  _get_sval(bi_arg(i), code, sizeof code, 0x3);
  if (!ml) {
    vm_fatal("%s: language '%s' is not available: not a multi-language environment", builtin, code);
    return -1;
  }
  int index = al_data_lang_by_name(code);
  if (index < 0 || index == AL_DATA_LANG_UND || index >= mlsym_language_count()) {
    vm_fatal("%s: language '%s' is not available", builtin, code);
    return -1;
  }
  return index;
}

int text_width(const vm_symbol *s) { return s->sym_size - MLSYM_HEADER; }
int slot_width(const vm_symbol *s) { return s->sym_size - 7; }

// The text of part `index` of a multi-language symbol, up to its zero byte.
std::string part_text(const vm_symbol *s, int index) {
  const char *t = static_cast<const char *>(mlsym_value_address(s, index));
  if (!t) return {};
  int n = 0, w = text_width(s);
  while (n < w && t[n]) ++n;
  return std::string(t, size_t(n));
}

std::string plain_text(vm_symbol *s) {
  const char *t = "";
  int32_t n = 0;
  if (get_sval(&t, s, &n, 0) != 0) return {};
  int32_t m = 0;
  while (m < n && t[m]) ++m;
  return std::string(t, size_t(m));
}

// Writes text into part `index` of the element of a multi-language symbol, marked as being in
// that language; the element's current text follows when the part is the current language's.
void set_part(vm_symbol *s, int index, const std::string &text) {
  char *e = static_cast<char *>(s->contents);
  mlsym_alloc_languages(e, s->sym_size, s->malloc_id);
  unsigned char *b = mlsym_buffer(mlsym_handle(e));
  int w = text_width(s);
  std::string t = text.substr(0, size_t(w));
  if (s->flags & SYM_STRIP_SYM)
    while (!t.empty() && t.back() == ' ') t.pop_back();
  auto fill = [&](char *to) {
    if (s->flags & SYM_FIXED) {
      std::memset(to, ' ', size_t(w));
      std::memcpy(to, t.data(), t.size());
    } else {
      std::memset(to, 0, size_t(w));
      std::memcpy(to, t.data(), t.size());
    }
  };
  if (b) {
    unsigned char *slot = b + long(index) * slot_width(s);
    fill(reinterpret_cast<char *>(slot));
    slot[w] = uint8_t(kMarkBase + index);
  }
  int current = al_data_lang_index() < 0 ? 0 : al_data_lang_index();
  if (!b || index == current) fill(e + MLSYM_HEADER);
  mlsym_set_version(e, mlsym_version(e) + 1);
}

int ml_one_lang(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  vm_symbol *s = bi_arg(1);
  int index = language_arg(argc, 2, "ml_one_lang");
  if (index < 0) return BI_DONE;
  bool tss = (s->flags & SYM_TSS_STRING) != 0;
  std::string t = mlsym_is_ml(s) ? part_text(s, index) : plain_text(s);
  if (tss)
    result_sval_tss(1, t.data(), int32_t(t.size()), 1);
  else
    result_sval(t.data(), int32_t(t.size()));
  return BI_DONE;
}

int ml_lang_of(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  vm_symbol *s = bi_arg(1);
  int index = language_arg(argc, 2, "ml_lang_of");
  if (index < 0) return BI_DONE;
  const char *code = mlsym_is_ml(s) ? mlsym_language_text(s, index) : "und";
  result_sval(code, -1);
  return BI_DONE;
}

int ml_check_in_lang(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  vm_symbol *s = bi_arg(1);
  int index = language_arg(argc, 2, "ml_check_in_lang");
  if (index < 0) return BI_DONE;
  int status = mlsym_is_ml(s) ? mlsym_language_status(s, index) : MLSYM_FRESH_STATUS;
  result_lval(!(status & 0x80) && (status & 63) == index ? 1 : 0);
  return BI_DONE;
}

int ml_set_one_lang(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  vm_symbol *target = bi_arg(1);
  int index = language_arg(argc, 3, "ml_set_one_lang");
  if (index < 0) return BI_DONE;
  if (mlsym_is_ml(target) && target->contents && target->sym_size > MLSYM_HEADER && !(target->flags & SYM_ARRAY)) {
    set_part(target, index, plain_text(bi_arg(2)));
    return BI_DONE;
  }
  vm_builtins_defaults().store_current_language(target, bi_arg(2));  // the plain assignment
  return BI_DONE;
}

int ml_all_langs(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  vm_symbol *s = bi_arg(1);
  std::string t = mlsym_is_ml(s) ? part_text(s, al_data_lang_index() < 0 ? 0 : al_data_lang_index()) : plain_text(s);
  if (!mlsym_env_active()) {
    if (argc >= 2) {
      (void)language_arg(argc, 2, "ml_all_langs");
      return BI_DONE;
    }
    result_sval_tss((s->flags & SYM_TSS_STRING) ? 1 : 0, t.data(), int32_t(t.size()), 1);
    return BI_DONE;
  }
  bool own = false;
  int mark = 0;
  if (argc >= 2) {
    char code[16];
    _get_sval(bi_arg(2), code, sizeof code, 0x3);
    own = code[0] == 0;
  }
  if (!own) {
    mark = language_arg(argc, 2, "ml_all_langs");
    if (mark < 0) return BI_DONE;
  }
  result_sval_tss(1, t.data(), int32_t(t.size()), 1);
  if (t.empty()) return BI_DONE;
  vm_symbol *r = vm_regs.s_stack_top->sym;
  char *e = static_cast<char *>(r->contents);
  if (!e) return BI_DONE;
  mlsym_alloc_languages(e, r->sym_size, r->malloc_id);
  unsigned char *b = mlsym_buffer(mlsym_handle(e));
  if (!b) return BI_DONE;
  for (int i = 0; i < mlsym_language_count(); i++)
    b[long(i) * slot_width(r) + text_width(r)] = uint8_t(kMarkBase + (own ? i : mark));
  return BI_DONE;
}

}  // namespace

void ml_store_current_language(vm_symbol *element, const vm_symbol *source) {
  if (mlsym_is_ml(element) && element->contents && element->sym_size > MLSYM_HEADER && !(element->flags & SYM_ARRAY)) {
    const char *t = "";
    int32_t n = 0;
    if (get_sval(&t, const_cast<vm_symbol *>(source), &n, 0) != 0) return;
    int32_t m = 0;
    while (m < n && t[m]) ++m;
    set_part(element, al_data_lang_index() < 0 ? 0 : al_data_lang_index(), std::string(t, size_t(m)));
    return;
  }
  vm_builtins_defaults().store_current_language(element, source);  // the plain assignment
}

void bi_multilang_install() {
  static const bi_row rows[] = {
      {"ml_one_lang", ml_one_lang},         {"ml_lang_of", ml_lang_of},
      {"ml_check_in_lang", ml_check_in_lang}, {"ml_set_one_lang", ml_set_one_lang},
      {"ml_all_langs", ml_all_langs},
  };
  bi_install("builtins", rows);
}
