// The label built-ins over the 4GL argument layer: the resolve built-ins fetch their arrays with
// the shape checks, copy multi-language string arrays into plain buffers (and the output array
// back), and hand one request to the text support's label resolution; the lookup-key built-ins
// hash and unhash through the text support's key functions.
#include "builtins/bi_labels.h"

#include <cstring>
#include <vector>

#include "text/label_index.h"
#include "text/label_key.h"
#include "text/label_resolve.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

constexpr int ML_HEADER = 8;  // the language header of a multi-language element

// A string array argument as contiguous elements of `length` bytes: the array's own data, or for
// a multi-language array a copy of the element texts without their headers.
struct StringArray {
  vm_symbol *sym = nullptr;
  char *data = nullptr;
  int32_t count = 0;   // first dimension
  int32_t length = 0;  // element text length
  bool ml = false;
  std::vector<char> copy;

  // False after the shape check's fatal error.
  bool fetch(vm_symbol *s) {
    sym = s;
    void *contents = nullptr;
    int32_t sizes[1] = {0};
    if (check_array_dims(s, 1, &contents, SYM_STRING, sizes) < 0) return false;
    count = contents ? sizes[0] : 0;
    ml = mlsym_is_ml(s);
    length = sym_string_size(s);
    if (!contents || length < 0) {
      count = 0, length = length < 0 ? 0 : length;
      return true;
    }
    if (!ml) {
      data = static_cast<char *>(contents);
      return true;
    }
    copy.resize(size_t(count) * size_t(length) + 1);
    for (int32_t i = 0; i < count; i++)
      std::memcpy(&copy[size_t(i) * size_t(length)], static_cast<char *>(contents) + size_t(i) * size_t(s->sym_size) + ML_HEADER,
                  size_t(length));
    data = copy.data();
    return true;
  }
  // The output array: the copied texts go back into the elements and the translations are
  // refreshed from the current language.
  void store_back() {
    if (!ml || !sym->contents) return;
    for (int32_t i = 0; i < count; i++)
      std::memcpy(static_cast<char *>(sym->contents) + size_t(i) * size_t(sym->sym_size) + ML_HEADER,
                  &copy[size_t(i) * size_t(length)], size_t(length));
    mlsym_invalidate(sym, 0);
  }
};

// A LONG array argument: its elements and its first dimension.
bool long_array(vm_symbol *s, int32_t *&data, int32_t &count) {
  void *contents = nullptr;
  int32_t sizes[1] = {0};
  if (check_array_dims(s, 1, &contents, SYM_LONG, sizes) < 0) return false;
  data = static_cast<int32_t *>(contents);
  count = contents ? sizes[0] : 0;
  return true;
}

void read_text(int n, char *buf, int size) { _get_sval(bi_arg(n), buf, size, 0); }

int resolve_labels_builtin(bool code_pairs, int argc) {
  if (bi_too_few(argc, 14, -1)) return BI_DONE;  // the arrays every mode needs
  LabelRequest r;
  read_text(1, r.language, sizeof r.language);
  read_text(2, r.package, sizeof r.package);
  read_text(3, r.version, sizeof r.version);
  read_text(4, r.release, sizeof r.release);
  read_text(5, r.customer, sizeof r.customer);
  r.flags = get_lval(bi_arg(6));
  r.count = get_lval(bi_arg(7));
  bool with_keys = !(r.flags & 2) && argc >= (code_pairs ? 16 : 15);
  StringArray texts, defaults, keys;
  int32_t *heights, *lengths, *req_heights, *req_lengths, *flags, *contexts = nullptr;
  std::vector<int32_t> dims(7);
  if (!texts.fetch(bi_arg(8)) || !long_array(bi_arg(9), heights, dims[1]) ||
      !long_array(bi_arg(10), lengths, dims[2]) || !defaults.fetch(bi_arg(11)) ||
      !long_array(bi_arg(12), req_heights, dims[4]) || !long_array(bi_arg(13), req_lengths, dims[5]) ||
      !long_array(bi_arg(14), flags, dims[6]))
    return 0;
  dims[0] = texts.count, dims[3] = defaults.count;
  if (with_keys) {
    if (!keys.fetch(bi_arg(15))) return 0;
    dims.push_back(keys.count);
    if (code_pairs) {
      dims.push_back(0);
      if (!long_array(bi_arg(16), contexts, dims.back())) return 0;
    }
  }
  r.texts = texts.data, r.out_length = texts.length;
  r.heights = heights, r.lengths = lengths;
  r.defaults = defaults.data, r.default_length = defaults.length;
  r.req_heights = req_heights, r.req_lengths = req_lengths, r.label_flags = flags;
  if (with_keys && code_pairs) r.codes = keys.data, r.code_length = keys.length, r.contexts = contexts;
  else if (with_keys) r.keys = keys.data, r.key_length = keys.length;
  label_timing = lts_timing != 0;
  int result = label_resolve_call(code_pairs, argc, dims, r);
  texts.store_back();
  result_lval(result);
  return 0;
}

int resolve_by_lookupkey(int argc) { return resolve_labels_builtin(false, argc); }
int resolve_by_codepair(int argc) { return resolve_labels_builtin(true, argc); }

// lookupkey.hash(code, context, key)
int lookupkey_hash_builtin(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  char code[LOOKUPKEY_CODE_MAX + 1];
  char key[LOOKUPKEY_SIZE];
  _get_sval(bi_arg(1), code, sizeof code, 0);
  int32_t context = get_lval(bi_arg(2));
  int rc = lookupkey_hash(code, context, key);
  if (rc == 0) put_sval(bi_arg(3), key, -1);
  result_lval(rc);
  return BI_DONE;
}

// lookupkey.unhash(code, context, key)
int lookupkey_unhash_builtin(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  char key[LOOKUPKEY_SIZE];
  char code[LOOKUPKEY_CODE_SIZE];
  int context = 0;
  _get_sval(bi_arg(3), key, sizeof key, 0);
  int rc = lookupkey_unhash(key, code, &context);
  if (rc == 0) {
    put_sval(bi_arg(1), code, -1);
    put_lval(bi_arg(2), context);
  }
  result_lval(rc);
  return BI_DONE;
}

}  // namespace

void builtins_labels_install() {
  static constexpr bi_row rows[] = {
      {"resolve.labels.by.lookupkey", resolve_by_lookupkey},
      {"resolve.labels.by.codepair", resolve_by_codepair},
      {"lookupkey.hash", lookupkey_hash_builtin},
      {"lookupkey.unhash", lookupkey_unhash_builtin},
  };
  bi_install("builtins", rows);
}
