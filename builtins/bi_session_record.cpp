// Session records: the ttadv999 reader, the record of a session put together from its rows, its
// configuration-group variant and "|" fields, the record each process holds, and the
// rdi.session built-ins.
//
// A ttadv999 row is its 30-character key and the rest: one mark character ('1': the text goes on
// in the next row) and the text, trailing blanks not part of it. The rows of one record are
// numbered in the last two places of their keys ("01", "02", ...).
#include "builtins/bi_session_record.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "base/al_path.h"
#include "base/al_log.h"
#include "base/al_user.h"
#include "base/services.h"
#include "builtins/bi_roles.h"
#include "dbc/dd.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"

namespace {

// Reads session records from the development table, splits them into fields and answers the
// session built-ins from them. A load goes from the role check through session_record_text,
// session_record_variant and split_session_record into the records map, keyed by process id. The
// built-ins reach that map through process_session_record, which loads the record on first use.
// Every table read goes through the single shared reader, whose last key decides what the next-row
// operation fetches, so a find must come before its nexts with no other read in between.
const char kSource[] = "chk_perm";
const char kTable[] = "ttadv999";
constexpr int kKeyLength = 30;
// Eighteen bars split into 19 fields, which is within the 10 to 31 that split_session_record
// accepts.
const char kDefaultRecord[] = "||||||||||||||||||";  // 18: every field empty

// The handle is opened on the first read. last_key is the blank-padded key that was last asked
// for, and TTADV999_NEXT counts on from it.
struct Reader {
  vdb_table *handle = nullptr;
  int32_t session = 0;
  int32_t row_length = 0;
  char last_key[kKeyLength + 1] = "";  // of the last row found
};
Reader reader;

std::map<int32_t, SessionRecord> records;  // by process id

// Zero bytes go as well as blanks, since fixed-width fields can be padded with either.
std::string rtrim(std::string t) {
  while (!t.empty() && (t.back() == ' ' || t.back() == 0)) t.pop_back();
  return t;
}

int32_t digits_value(const std::string &t) { return int32_t(std::strtol(t.c_str(), nullptr, 10)); }

}  // namespace

// Finds a row by writing the wanted key into the row buffer and asking for an equal match. On
// success *rest points into that same buffer, so the caller must copy the text before the next
// call. On failure *rest is null and *rest_length 0.
int dev_table_read(int operation, const char **rest, int32_t *rest_length, const char *format, ...) {
  if (rest) *rest = nullptr;
  if (rest_length) *rest_length = 0;
  // Closing keeps reader.session, so a later read opens the table again in the same database
  // session.
  if (operation == TTADV999_CLOSE) {
    if (reader.handle) vdb_close(reader.handle);
    reader.handle = nullptr;
    reader.last_key[0] = 0;
    return 0;
  }
  if (!reader.handle) {
    dd_table *t = get_dd_table(kTable);
    if (!t) {
      vm_message(3, "Can't open dd_table of ttadv999\n\r");
      return 513;
    }
    // The rest is the column behind the key (the reference counters of the table come after it).
    reader.row_length = t->int_len;
    // If no column starts right behind the key, the whole row length from the dictionary stands.
    for (int i = 0; i < t->ncolumns; i++)
      if (t->columns[i].offset == kKeyLength) reader.row_length = kKeyLength + t->columns[i].size;
    if (!reader.session) reader.session = vdb_start_session("vshell(main)");
    if (!reader.session || vdb_open(nullptr, &reader.handle, kTable, 0, 0, reader.session) != 0) {
      int error = vdb_errno ? vdb_errno : 501;
      reader.handle = nullptr;
      vm_message(3, "vdb_errno %d on ttadv999\n\r", error);
      return error;
    }
    int32_t order = 1;  // the rows of a record are read in the order of the key
    vdb_table_action(&order, 0, reader.handle, TBL_CHANGE_ORDER);
  }
  unsigned char *row = vdb_row_buffer(reader.handle, 0);
  if (!row) return vdb_errno ? vdb_errno : 501;
  int command = DB_NEXT;
  char wanted[kKeyLength + 1] = "";
  if (operation == TTADV999_FIND) {
    char key[256] = "";
    va_list ap;
    va_start(ap, format);
    if (format) std::vsnprintf(key, sizeof key, format, ap);
    va_end(ap);
    // The match is on the full key, so the text is padded with blanks or cut to exactly 30
    // characters.
    std::snprintf(wanted, sizeof wanted, "%-30.30s", key);
    std::memcpy(row, wanted, kKeyLength);
    // Stored before the read, so after a find without a row the next operation still counts on
    // from the key that was looked for.
    std::memcpy(reader.last_key, wanted, sizeof wanted);
    command = DB_EQ;
  } else if (operation != TTADV999_NEXT) {
    return 102;
  } else if (reader.last_key[0] && std::isdigit(uint8_t(reader.last_key[28])) && std::isdigit(uint8_t(reader.last_key[29]))) {
    // The rows of a record are numbered in the last two places of the key: the next row is the
    // one with the next number (read by its key: a walk needs the single-table statements).
    int next = (reader.last_key[28] - '0') * 10 + (reader.last_key[29] - '0') + 1;
    // Two digits hold no higher number, so after row 99 the answer is the same as for a missing
    // row. Otherwise a key ending in "09" gives 10 and the next key ends in "10". A last key that
    // does not end in two digits leaves the command at DB_NEXT.
    if (next > 99) return 111;
    reader.last_key[28] = char('0' + next / 10);
    reader.last_key[29] = char('0' + next % 10);
    std::memcpy(row, reader.last_key, kKeyLength);
    command = DB_EQ;
  }
  if (vdb_row_action(reader.handle, 0, 0, command) != 0) {
    int error = vdb_errno;
    // 110 and 111 go back unreported, because session_record_text takes both as the plain absence
    // of a row.
    if (error != 111 && error != 110) vm_message(3, "vdb_errno %d on ttadv999\n\r", error);
    return error;
  }
  row = vdb_row_buffer(reader.handle, 0);
  if (rest) *rest = reinterpret_cast<const char *>(row) + kKeyLength;
  if (rest_length) *rest_length = reader.row_length > kKeyLength ? reader.row_length - kKeyLength : 0;
  return 0;
}

bool session_record_text(const char *code, std::string *text) {
  text->clear();
  const char *rest = nullptr;
  int32_t n = 0;
  std::string module(code, strnlen(code, 5));
  int rc = dev_table_read(TTADV999_FIND, &rest, &n, "        modu%s", module.c_str());
  // A missing module record does not matter; only another database error ends the read here.
  if (rc != 0 && rc != 111 && rc != 110) return false;
  // The parts add up to the 30 places of the key: 8 for the package combination, 4 for "prog", 13
  // for the code, 3 blanks and the row number. This puts "01" in the last two places, where
  // TTADV999_NEXT counts it up.
  rc = dev_table_read(TTADV999_FIND, &rest, &n, "%-8.8sprog%-13.13s   01", al_package_comb(), code);
  if (rc == 111 || rc == 110) return true;  // no program record
  if (rc != 0) return false;
  // With n above 0 the mark character exists and the text length n - 1 cannot be negative. A
  // record whose continuation row is missing ends the loop with the text gathered so far, and
  // still counts as success.
  for (int rows = 0; rc == 0 && rest && n > 0 && rows < 1000; rows++) {
    bool continued = rest[0] == '1';
    *text += rtrim(std::string(rest + 1, size_t(n - 1)));
    if (!continued) break;
    rc = dev_table_read(TTADV999_NEXT, &rest, &n);
    if (rc != 0 && rc != 111 && rc != 110) return false;
  }
  return true;
}

// For "A|{g1}B|{g2}C|" the groups "g2" give "C|", and groups that match nothing give "A|".
// VESK_SCM_GRP is consulted only when `groups` is null or empty, not when a given list fails to
// match. A text without "{" comes back whole.
std::string session_record_variant(const std::string &text, const char *groups) {
  size_t first = text.find('{');
  if (first == std::string::npos) return text;
  auto variant = [&](const std::string &group) -> std::string {
    std::string mark = "{" + group + "}";
    size_t at = text.find(mark);
    // A single zero byte stands for "no such variant", because an empty string is a valid variant
    // text.
    if (group.empty() || at == std::string::npos) return std::string(1, '\0');
    size_t from = at + mark.size();
    size_t to = text.find('{', from);
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
  };
  if (groups && *groups) {
    // The variants in the record's order; the first whose group is listed.
    std::string list = std::string(":") + groups + ":";
    for (size_t at = first; at != std::string::npos; at = text.find('{', at + 1)) {
      size_t close = text.find('}', at);
      if (close == std::string::npos) break;
      std::string group = text.substr(at + 1, close - at - 1);
      if (list.find(":" + group + ":") != std::string::npos) return variant(group);
    }
  } else if (const char *env = al_getenv("VESK_SCM_GRP", 0)) {
    std::string v = variant(env);
    if (v != std::string(1, '\0')) return v;
  }
  return text.substr(0, first);
}

// Each bar ends a field, so n bars give n + 1 fields, and empty ones keep their place. *out is
// written only after the last check, so a corrupt text leaves the caller's record as it was.
int split_session_record(const std::string &text, SessionRecord *out) {
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    size_t bar = text.find('|', from);
    fields.push_back(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  if (fields.size() > 31) {
    Log_mesg(kSource, __LINE__, "Corrupt record", 1, "Corrupted session record in table adv999:\n%s", text.c_str());
    return 1;
  }
  // The copy into r.field below takes ten fields unconditionally, so fewer must be refused here.
  if (fields.size() < 10) {
    Log_mesg(kSource, __LINE__, "Corrupt record", 1, "Corrupted session record[%d] in table adv999:\nstart_buf:%s",
             int(fields.size()) + 1, text.c_str());
    return 1;
  }
  SessionRecord r;
  for (int i = 0; i < 10; i++) r.field[i] = fields[size_t(i)];
  // "abc:def" gives the object "abc"; an empty field leaves it empty and load_session_record fills
  // in the code.
  size_t end = r.field[0].find_first_of(": ");
  r.object = r.field[0].substr(0, std::min<size_t>(end == std::string::npos ? r.field[0].size() : end, 16));
  if (!r.field[1].empty()) r.start_kind = r.field[1][0];
  // A field of "13" gives start_kind '1' and start_number 3; a missing or non-digit second
  // character leaves the number 0.
  if (r.field[1].size() >= 2 && r.field[1][1] >= '0' && r.field[1][1] <= '9') r.start_number = r.field[1][1] - '0';
  r.number4 = digits_value(r.field[3]);
  r.number5 = digits_value(r.field[4]);
  const std::string &forms = r.field[6];
  // Form entries are 18 characters each, so a field shorter than one entry is corrupt, while an
  // empty field just means no forms.
  if (!forms.empty() && forms.size() < 18) {
    Log_mesg(kSource, __LINE__, "Corrupt Form", 1, "Formname is to short; [%s]", forms.c_str());
    return 1;
  }
  *out = r;
  return 0;
}

// The role check comes before anything is stored, so a refusal leaves the process untouched. The
// session code is written before the record is split, so a corrupt record does leave the new code
// in p->session. With a null process the checks and the parsing run but nothing is kept.
int load_session_record(proc_header *p, const char *code, const char *groups) {
  if (!code || !*code) return -1;
  size_t n = std::strlen(code);
  // Codes of this form skip both the role check and the table, and go on with the default record.
  bool object = n >= 6 && code[0] == 'o', report = n >= 6 && code[0] == 'r';
  if (!object && !report && al_user_type() != 'S' && permission_for_session(code) == 0) return 1;
  if (p) std::snprintf(p->session, sizeof p->session, "%-13.13s", code);
  std::string text = kDefaultRecord;
  // A session without a program record, or with empty text in it, keeps the default record.
  if (!object && !report) {
    std::string found;
    if (session_record_text(code, &found) && !found.empty()) text = session_record_variant(found, groups);
  }
  SessionRecord r;
  if (split_session_record(text, &r) != 0) return 1;
  // Only the 'o' or 'r' prefix is dropped: "oabcdef" gives the object "abcdef", while a session
  // code is used whole.
  if (r.object.empty()) r.object = (object || report) ? code + 1 : code;
  if (p) records[p->pid] = r;
  return 0;
}

namespace {

// load_session_record for the process, its session code left as it stands (only the record is
// taken here).
int take_session_record(proc_header *p, const char *code) {
  char saved[sizeof p->session];
  // load_session_record overwrites the code with its blank-padded form, so all bytes of the field
  // are saved and put back.
  std::memcpy(saved, p->session, sizeof saved);
  int rc = load_session_record(p, code);
  std::memcpy(p->session, saved, sizeof saved);
  return rc;
}

}  // namespace

// Only result 1 refuses. A null process or an empty code starts without a record and gives 0.
int start_session(proc_header *p, const char *code) {
  return p && code && *code && take_session_record(p, code) == 1 ? 1 : 0;
}

// The pointer leads into the records map. Loading other processes does not move it, loading the
// same process again changes what it points to, and forget_session_records ends its life. The
// first-use load goes through load_session_record, so the role check applies here too and can make
// the answer null.
const SessionRecord *process_session_record(proc_header *p) {
  if (!p) return nullptr;
  auto it = records.find(p->pid);
  if (it != records.end()) return &it->second;
  std::string code = rtrim(std::string(p->session, strnlen(p->session, sizeof p->session)));
  int rc = take_session_record(p, code.c_str());
  it = records.find(p->pid);
  return rc == 0 && it != records.end() ? &it->second : nullptr;
}

void forget_session_records() {
  records.clear();
  // The table must be closed before the reader is reset, since the reset drops the handle needed
  // for closing.
  dev_table_read(TTADV999_CLOSE, nullptr, nullptr);
  reader = Reader{};
}

// ---- the rdi.session built-ins ---------------------------------------------------------------------

namespace {

// A null return means the built-in has to stop with BI_DONE; when the record is missing, the
// result is already 0.
const SessionRecord *record_or_zero(int needed, int argc) {
  if (bi_too_few(argc, needed, 0)) return nullptr;
  const SessionRecord *r = process_session_record(cur_proc);
  if (!r) result_lval(0);
  return r;
}

// An empty text gives no entries rather than one empty entry, so that counts come out as 0. Empty
// parts inside a text are kept: "a::b" gives three.
std::vector<std::string> split(const std::string &t, char c) {
  std::vector<std::string> out;
  if (t.empty()) return out;
  for (size_t from = 0;;) {
    size_t at = t.find(c, from);
    out.push_back(t.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return out;
}

// Argument 1 is required and takes the table name; arguments 2 to 9 are filled only as far as the
// caller passed them.
int session_info(int argc) {
  const SessionRecord *r = record_or_zero(1, argc);
  if (!r) return BI_DONE;
  std::string table = "t" + rtrim(r->field[2]);
  put_sval(bi_arg(1), table.c_str(), -1);
  // Argument i takes values[i - 2]. The counts follow from fixed entry widths, so a field 7 of 36
  // characters holds two forms. The 0 in the seventh place only keeps the numbering, as argument 8
  // takes a string instead.
  int32_t values[8] = {r->number4,
                       int32_t(r->field[5].size() / 4),
                       int32_t(r->field[6].size() / 18),
                       int32_t(r->field[9].size() / 18),
                       int32_t(split(r->field[0], ':').size()),
                       r->start_kind == '1' ? 1 : 0,
                       0,
                       r->start_number};
  for (int i = 2; i <= argc && i <= 9; i++) {
    if (i == 8) {
      char kind[2] = {r->start_kind, 0};
      put_sval(bi_arg(i), kind, -1);
    } else {
      put_lval(bi_arg(i), values[i - 2]);
    }
  }
  result_lval(1);
  return BI_DONE;
}

// The subject of that number in list 1 (field 8) or another (field 9), without its number.
bool subject(const SessionRecord *r, int32_t list, int32_t number, std::string *out) {
  // Entries are separated by '+' and begin with a two-digit number, so "01...+02..." is searched
  // entry by entry and the first with the right number wins.
  for (const std::string &s : split(list == 1 ? r->field[7] : r->field[8], '+'))
    if (s.size() >= 2 && digits_value(s.substr(0, 2)) == number) {
      *out = s.substr(2);
      return true;
    }
  return false;
}

int session_subject_info(int argc) {
  const SessionRecord *r = record_or_zero(3, argc);
  if (!r) return BI_DONE;
  std::string s;
  bool found = subject(r, get_lval(bi_arg(1)), get_lval(bi_arg(2)), &s);
  // The remaining text is a run of 14-character items, so 28 characters count as 2.
  if (found) put_lval(bi_arg(3), int32_t(s.size() / 14));
  result_lval(found ? 1 : 0);
  return BI_DONE;
}

int session_subject(int argc) {
  const SessionRecord *r = record_or_zero(4, argc);
  if (!r) return BI_DONE;
  std::string s;
  int32_t n = get_lval(bi_arg(3));
  // n is tested for being below 1 before it is converted to size_t, where a negative number would
  // turn huge. With 28 characters, item 2 starts at offset 14 and item 3 is refused.
  if (!subject(r, get_lval(bi_arg(1)), get_lval(bi_arg(2)), &s) || n < 1 || size_t(n) * 14 > s.size()) {
    result_lval(0);
    return BI_DONE;
  }
  put_sval(bi_arg(4), rtrim(s.substr(size_t(n - 1) * 14, 14)).c_str(), -1);
  result_lval(1);
  return BI_DONE;
}

int session_key(int argc) {
  const SessionRecord *r = record_or_zero(2, argc);
  if (!r) return BI_DONE;
  int32_t n = get_lval(bi_arg(1));
  if (n < 1 || size_t(n) * 4 > r->field[5].size()) {
    result_lval(0);
    return BI_DONE;
  }
  // An entry is two 2-digit numbers: "0102" puts 1 in argument 2 and, if it was passed, 2 in
  // argument 3.
  std::string key = r->field[5].substr(size_t(n - 1) * 4, 4);
  put_lval(bi_arg(2), digits_value(key.substr(0, 2)));
  if (argc >= 3) put_lval(bi_arg(3), digits_value(key.substr(2, 2)));
  result_lval(1);
  return BI_DONE;
}

int session_form(int argc) {
  const SessionRecord *r = record_or_zero(3, argc);
  if (!r) return BI_DONE;
  int32_t n = get_lval(bi_arg(1));
  if (n < 1 || size_t(n) * 18 > r->field[6].size()) {
    result_lval(0);
    return BI_DONE;
  }
  std::string entry = r->field[6].substr(size_t(n - 1) * 18, 18);
  char name[16];
  // The prefix, 14 characters of the entry and the terminating zero fill the 16 bytes exactly.
  std::snprintf(name, sizeof name, "f%.14s", entry.c_str());
  std::string form = rtrim(name);
  put_sval(bi_arg(2), form.c_str(), -1);
  // Its text: the description of the form as the process read it.
  const char *text = vm_ui.form_description(cur_proc, n, form.c_str());
  put_sval(bi_arg(3), text ? text : "", -1);
  result_lval(1);
  return BI_DONE;
}

int session_dlls(int argc) {
  const SessionRecord *r = record_or_zero(2, argc);
  if (!r) return BI_DONE;
  // Entry 1 is the part of field 1 from which the record's object is taken; the later entries
  // follow its colons.
  std::vector<std::string> entries = split(r->field[0], ':');
  int32_t n = get_lval(bi_arg(1));
  if (n < 1 || size_t(n) > entries.size()) {
    result_lval(0);
    return BI_DONE;
  }
  put_sval(bi_arg(2), rtrim(entries[size_t(n - 1)]).c_str(), -1);
  result_lval(1);
  return BI_DONE;
}

int session_textfield(int argc) {
  const SessionRecord *r = record_or_zero(3, argc);
  if (!r) return BI_DONE;
  int32_t n = get_lval(bi_arg(1));
  if (n < 1 || size_t(n) * 18 > r->field[9].size()) {
    result_lval(0);
    return BI_DONE;
  }
  std::string entry = r->field[9].substr(size_t(n - 1) * 18, 18);
  put_sval(bi_arg(2), rtrim(entry.substr(0, 17)).c_str(), -1);
  // The name takes the first 17 places and the last one is a digit; any other character there
  // gives 0. The length check above guarantees that entry[17] exists.
  put_lval(bi_arg(3), entry[17] >= '0' && entry[17] <= '9' ? entry[17] - '0' : 0);
  result_lval(1);
  return BI_DONE;
}

}  // namespace

void bi_session_record_install() {
  static const bi_row rows[] = {
      {"rdi.session.info", session_info},         {"rdi.session.subject.info", session_subject_info},
      {"rdi.session.subject", session_subject},   {"rdi.session.key", session_key},
      {"rdi.session.form", session_form},         {"rdi.session.dlls", session_dlls},
      {"rdi.session.textfield", session_textfield},
  };
  bi_install("builtins", rows);
}
