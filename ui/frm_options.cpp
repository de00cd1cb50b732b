// Options and keys (see frm_options.h) over the option file's tables (builtins/bi_predefined.h)
// and the current form's own options.
#include "ui/frm_options.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_socket.h"
#include "base/services.h"
#include "base/al_user.h"
#include "builtins/bi_system.h"
#include "dbc/vdb_layer.h"
#include "builtins/bi_predefined.h"
#include "ui/frm_read.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// The position in this string is the table number: 0 is 'c', 4 is 'C', 27 is 'O'. The embedded
// zero at position 5 keeps the place of a table without a letter, so that the later letters keep
// their numbers.
constexpr char kLetters[] = "cmsfC\0SFtTporqbPuvwxZYXWVUQO";
// 28 positions, the embedded zero included, and the terminator make 29; the upper bound of 27 in
// opt_table_letter relies on this length.
static_assert(sizeof kLetters == 29);

// Null both when the process has no form table and when its table has no current form, so callers
// test one pointer.
frm_form *current_form() {
  FrmTable *t = frm_process_table(cur_proc);
  return t ? t->current : nullptr;
}

// With no form, table 100 counts 0 entries, so the loop does not run and the answer is false.
bool has_code(int t, int32_t code, const frm_form *form) {
  int n = opt_count(t, form);
  OptEntry e;
  for (int i = 0; i < n; i++)
    if (opt_entry(t, form, i, &e) && e.code == code) return true;
  return false;
}

bool perms_allow(char exec_perms) { return exec_perms == '1' || exec_perms == '2'; }

}  // namespace

// The range is tested before the indexing. Table 100 gives 0 as well, so callers that accept a
// form's own options must test for 100 separately.
char opt_table_letter(int t) { return t >= 0 && t <= 27 ? kLetters[t] : 0; }

int opt_count(int t, const frm_form *form) {
  if (t == 100) return form ? int(form->options.size()) : 0;
  char letter = opt_table_letter(t);
  return letter ? dtopt_count(letter) : 0;
}

// On false, *out is left as it was. On true its texts are borrowed pointers, not copies, so they
// are good only as long as the entry they come from.
bool opt_entry(int t, const frm_form *form, int i, OptEntry *out) {
  if (t == 100) {
    if (!form || i < 0 || size_t(i) >= form->options.size()) return false;
    // The names shift here: the option's text3 and text4 land in text2 and text3 of the entry, and
    // n2 is 0.
    const frm_option &o = form->options[size_t(i)];
    *out = {o.text, o.text3, o.text4, opt_key_of_name(o.key_name), o.code, o.number, 0, o.flag};
    return true;
  }
  char letter = opt_table_letter(t);
  const dtopt_entry *e = letter ? dtopt_get(letter, i) : nullptr;
  // Null texts become empty ones, so callers can pass them on unchecked. The character goes
  // through uint8_t so that byte 200 gives key 200 and not -56 where char is signed.
  if (!e) return false;
  *out = {e->name ? e->name : "", e->text2 ? e->text2 : "", e->text3 ? e->text3 : "", uint8_t(e->character),
          e->number, e->n1, e->n2, 0};
  return true;
}

int32_t opt_key_of_code(int t, int32_t code, const frm_form *form) {
  int n = opt_count(t, form);
  OptEntry e;
  for (int i = 0; i < n; i++)
    if (opt_entry(t, form, i, &e) && e.code == code) return e.key;
  return 0;
}

int32_t opt_code_of_key(int t, int32_t key, const frm_form *form) {
  int n = opt_count(t, form);
  OptEntry e;
  for (int i = 0; i < n; i++)
    if (opt_entry(t, form, i, &e) && e.key == key) return e.code;
  return -1;
}

// Byte code / 8, bit code % 8: code 10 is bit 2 of set[1]. The test against 128 comes first and
// limits the reading to 16 bytes; without a set, codes from 128 up count as present too.
int opt_in_set(int32_t code, const uint8_t *set) {
  if (code < 0) return 0;
  if (!set) return 1;
  return code < 128 && (set[code / 8] >> (code % 8) & 1);
}

int32_t opt_key_of_name(const char *name) { return name && name[0] && !name[1] ? uint8_t(name[0]) : 0; }

// Three steps in this order: aliases, the refused range, upper case. So 514 becomes 8 and passes,
// 516 gives -1, and 97 ('a') becomes 65.
int32_t opt_map_key(int32_t key) {
  switch (key) {
    case 512: key = 10; break;
    case 513: key = 11; break;
    case 514: key = 8; break;
    case 515: key = 12; break;
    case 554: key = 25; break;
    default: break;
  }
  // The aliases 513, 514, 515 and 554 lie inside this range themselves, so testing it before the
  // switch would refuse them.
  if (key == -1 || (key >= 513 && key <= 1107)) return -1;
  // The bounds also keep the argument within what toupper is defined for.
  if (key >= 32 && key <= 127) key = std::toupper(key);
  return key;
}

// Besides being listed, certain codes need exec_perms of '1' or '2', or a fitting current field. A
// table number without a case here, such as 12, is answered 0.
int opt_is_on(int t, int32_t code, const frm_form *form, const frm_field *field, char exec_perms) {
  switch (t) {
    case 0:
    case 4:
    case 11:
      if (!form) return 0;
      // With a form, codes 60 to 255 need no table entry: 70 is on outright, 66 only when the
      // permissions allow it.
      if (code >= 60 && code <= 255) return code != 66 || perms_allow(exec_perms);
      // Tables 4 and 11 are judged by the entries of table 0, not by their own, and then by the
      // form's own options.
      return has_code(0, code, form) || has_code(100, code, form);
    case 1:
    // Table 5 has no letter, so its count is 0 and has_code finds nothing: the answer is 0 for
    // each code.
    case 5:
    case 10: return has_code(t, code, form) && (code != 19 || perms_allow(exec_perms));
    case 2:
    case 6: return has_code(t, code, form) && (code != 10 || perms_allow(exec_perms));
    case 8:
    case 9: return has_code(t, code, form) && (code != 66 || perms_allow(exec_perms));
    case 14:
    case 15: return has_code(t, code, form) && (code != 14 || perms_allow(exec_perms));
    case 3:
    case 7:
      if (!has_code(t, code, form)) return 0;
      switch (code) {
        case 2: return field && field->type != 6 && field->type != 14;
        case 4: return perms_allow(exec_perms);
        case 7: return field && field->zoomcode;
        case 10:
        // Needs both a field that can occur more than once and a form with at least two
        // occurrences; a null field or form turns the code off.
        case 11: return field && field->multioccur && form && form->occurnr > 1;
        default: return 1;
      }
    case 100: return has_code(100, code, form);
    default: return 0;
  }
}

namespace {

int key_to_option(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  int t = get_lval(bi_arg(1));
  int32_t key = opt_map_key(get_lval(bi_arg(2)));
  int32_t code = -1;
  if (key != -1 && opt_table_letter(t)) {
    code = opt_code_of_key(t, key);
    // Only tables 0 and 4 fall back to the current form's own options, and only after a miss, so a
    // key found in both gets the table's code.
    if (code == -1 && (t == 0 || t == 4)) code = opt_code_of_key(100, key, current_form());
  }
  result_lval(code);
  return BI_DONE;
}

int option_to_key(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  int t = get_lval(bi_arg(1));
  // Table 100 has no letter, so a form's own options are not searched here and the result is 0.
  result_lval(opt_table_letter(t) ? opt_key_of_code(t, get_lval(bi_arg(2))) : 0);
  return BI_DONE;
}

int is_option_on(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  frm_form *form = current_form();
  result_lval(opt_is_on(get_lval(bi_arg(1)), get_lval(bi_arg(2)), form, form ? form->current : nullptr,
                        al_user_env().exec_perms));
  return BI_DONE;
}

bool table_ok(int t) { return t == 100 || opt_table_letter(t); }

// Argument 2 is 0 to ask for the count, or an entry number from 1. With 40 entries, 40 reads index
// 39 and 41 gives -1. The current form is fetched only for table 100, which cannot be answered
// without one.
int rdi_option_info(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  int t = get_lval(bi_arg(1)), n = get_lval(bi_arg(2));
  frm_form *form = t == 100 ? current_form() : nullptr;
  int count = table_ok(t) ? opt_count(t, form) : 0;
  if (!table_ok(t) || n < 0 || n > count || (t == 100 && !form)) {
    result_lval(-1);
    return BI_DONE;
  }
  if (n == 0) {
    if (argc >= 3) put_sval(bi_arg(3), "", 0);
    result_lval(count);
    return BI_DONE;
  }
  OptEntry e;
  opt_entry(t, form, n - 1, &e);
  const int32_t numbers[] = {e.code, e.n1, e.n2};
  // Fills arguments 3 to 5 as far as the caller passed them: with four arguments it stops after
  // n1.
  for (int i = 0; i < 3 && 3 + i <= argc; i++) put_lval(bi_arg(3 + i), numbers[i]);
  if (argc >= 6) put_sval(bi_arg(6), e.text, -1);
  if (argc >= 7) put_sval(bi_arg(7), e.text2, -1);
  if (argc >= 8) put_lval(bi_arg(8), e.key);
  if (argc >= 9) put_sval(bi_arg(9), e.text3, -1);
  if (argc >= 10) put_lval(bi_arg(10), e.flag);
  for (int i = 11; i <= 12 && i <= argc; i++) put_lval(bi_arg(i), 0);
  result_lval(0);
  return BI_DONE;
}

int rdi_option_short(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  int t = get_lval(bi_arg(1));
  frm_form *form = t == 100 ? current_form() : nullptr;
  if (!table_ok(t) || (t == 100 && !form)) {
    result_lval(-1);
    return BI_DONE;
  }
  int count = opt_count(t, form);
  if (argc == 1) {
    result_lval(count);
    return BI_DONE;
  }
  int n = get_lval(bi_arg(2));
  OptEntry e;
  // Unlike in rdi_option_info, 0 is refused here; the count is asked for by leaving argument 2
  // out.
  if (n < 1 || n > count || !opt_entry(t, form, n - 1, &e)) {
    result_lval(-1);
    return BI_DONE;
  }
  if (argc >= 3) put_lval(bi_arg(3), e.code);
  if (argc >= 4) put_lval(bi_arg(4), e.n1);
  if (argc >= 5) put_sval(bi_arg(5), e.text, -1);
  result_lval(0);
  return BI_DONE;
}

int get_status_text(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  const char *t = dtopt_text(get_lval(bi_arg(1)));
  result_sval(t ? t : "", -1);
  return BI_DONE;
}

int get_choice_data(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  frm_form *form = current_form();
  if (!form) {
    result_lval(0);
    return BI_DONE;
  }
  vm_symbol *a = bi_arg(1);
  // Column and row are kept from 0 and handed out from 1.
  const int32_t values[] = {form->choice_col + 1, form->choice_row + 1, form->choice_maxlen, form->choice_color,
                            form->choice_cf};
  void *contents = nullptr;
  int32_t sizes[4] = {};
  if (check_array_dims(a, 1, &contents, SYM_LONG, sizes) < 0) return BI_DONE;
  // The memcpy below writes all five values at once, so a shorter array has to be turned away
  // first.
  if (sizes[0] < 5) {
    result_lval(0);
    return BI_DONE;
  }
  std::memcpy(contents, values, sizeof values);
  if (vm_regs.proc_externs) {
    put_lval_by_name(vm_regs.proc_externs, "attr.zoomcode", form->choice_zoomcode);
    if (vm_symbol *s = sym_lookup(vm_regs.proc_externs, "attr.zoomsession$")) put_sval(s, form->choice_text, -1);
    // frm_build_form keeps the choice item's message in choice_value, which is why that member
    // goes to attr.message$.
    if (vm_symbol *s = sym_lookup(vm_regs.proc_externs, "attr.message$")) put_sval(s, form->choice_value, -1);
  }
  result_lval(1);
  return BI_DONE;
}

// ---- the system's texts and the database servers ------------------------------------------

// The first word of the shell's command line: up to the first '+' or blank after its first
// character.
std::string command_word() {
  std::string w = program_name ? program_name : "";
  // Searching from index 1 keeps a leading '+': "+ab c" gives "+ab". An empty name finds nothing
  // and comes back whole.
  size_t cut = w.find_first_of("+ ", 1);
  return cut == std::string::npos ? w : w.substr(0, cut);
}

int get_system_info(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  int kind = get_lval(bi_arg(1));
  // Starts empty, so kinds 5 and 6 and a failed host name lookup answer 1 with an empty text; only
  // an unknown kind answers 0.
  char text[256] = "";
  switch (kind) {
    case 1: std::snprintf(text, sizeof text, "Windows"); break;
    case 2: sysinfo_os_release(text, sizeof text); break;
    case 3: {
      char host[256] = "";
      if (al_gethostname(host) == 0) std::snprintf(text, sizeof text, "%s", host);
      break;
    }
    case 4: sysinfo_host_address(text, sizeof text); break;
    case 5:
    case 6: break;
    case 7: sysinfo_platform(text, sizeof text); break;
    case 8: sysinfo_version(text, sizeof text); break;
    case 9: sysinfo_tolvane(text, sizeof text); break;
    case 10: std::snprintf(text, sizeof text, "%s", command_word().c_str()); break;
    default:
      put_sval(bi_arg(2), "", -1);
      result_lval(0);
      return BI_DONE;
  }
  put_sval(bi_arg(2), text, -1);
  result_lval(1);
  return BI_DONE;
}

int get_db_count(int) {
  result_lval(vdb_server_count());
  return BI_DONE;
}

int get_db_system_info(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  std::string answer;
  int rc = vdb_server_detail(get_lval(bi_arg(1)), get_lval(bi_arg(2)), &answer);
  // On failure the process's quick[0] receives vdb_errno, on success 0. The answer text is stored
  // in argument 3 either way.
  if (cur_proc && cur_proc->quick[0]) put_lval(cur_proc->quick[0], rc == 0 ? 0 : vdb_errno);
  put_sval(bi_arg(3), answer.c_str(), -1);
  result_lval(rc);
  return BI_DONE;
}

const bi_row kRows[] = {
    {"get.system.info", get_system_info},     {"get.db.count", get_db_count},
    {"get.db.system.info", get_db_system_info}, {"key.to.option", key_to_option},     {"option.to.key", option_to_key},
    {"is.option.on", is_option_on},       {"rdi.option.info", rdi_option_info},
    {"rdi.option.short", rdi_option_short}, {"get.status.text", get_status_text},
    {"get.choice.data", get_choice_data},
};

}  // namespace

void frm_options_install() { bi_install("ui", kRows); }
