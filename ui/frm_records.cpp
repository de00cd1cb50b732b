// The descriptor tables of the packed records, built from the member lists, and the record
// decoder and encoder over them.
#include "ui/frm_records.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/vm.h"

// Turns packed form, field and menu item records into structs and back. Static row lists give each
// member's type and its position in each record layout; on first use they are compiled into
// descriptor tables sorted in file order. Decoders and encoders of forms and fields walk those
// same tables, so a change to a row changes reading and writing together. Decoding moves a cursor
// through the bytes and hands each value to a member as a number or a text. Menu items have no
// table: their value order is written out once in the decoder and once in the encoder, and the two
// must agree.
const char frm_empty_text[1] = {0};

// Empty texts share one static string and take no storage. Others go into a deque because adding
// at its end leaves existing elements where they are, so pointers handed out earlier stay valid; a
// vector would move its strings when it grows and leave the short ones dangling.
const char *FrmTexts::dup(const char *text, size_t length) {
  if (length == 0) return frm_empty_text;
  return texts_.emplace_back(text, length).c_str();
}

namespace {

// The kind of storage in the struct: TEXT is a pointer, INL15 and INL8 are char arrays of that
// size including the closing zero, CHR is a char.
enum MemberType : uint8_t { U8, S16, S32, TEXT, INL15, INL8, CHR };
// Special positions: FRM_NONE leaves the member out of the layout's table, FRM_VAR gives it a
// descriptor but no value in the record. Positive positions order the values in the file.
constexpr int FRM_NONE = 0, FRM_VAR = -1;

struct MemberRow {
  const char *name;      // the variable, or the member's own name when it has none
  const char *variable;  // "" none
  MemberType type;
  size_t offset;
  // One column for each FrmLayout, in the order of that enum, since the layout number is used as
  // the index.
  int position[FRM_LAYOUTS];
  const char *marks;
};

// Rows come from the same include that generates FrmFieldMember, so a row's index is its member
// number; field_address and the descriptors depend on this.
const MemberRow kFieldRows[] = {
#define FRM_FIELD(member, variable, type, p, f0, f3, f4, d3, d4, marks) \
  {variable[0] ? variable : #member, variable, type, offsetof(frm_field, member), {p, f0, f3, f4, d3, d4}, marks},
#include "ui/frm_layout.inc"
#undef FRM_FIELD
};
static_assert(std::size(kFieldRows) == FRM_FIELD_MEMBERS);

// The form record's members: positions in the plain, fast 0 and fast 3/4 records.
struct FormRow {
  // name serves the lookups by name; variable is what gets searched for among the quick-access
  // slots, empty when there is none.
  const char *name, *variable;
  MemberType type;
  int position[3];
};
// The rows must stand in the order of FrmFormMember, because the row index becomes the
// descriptor's member number. This list is kept by hand and the assertion below checks only its
// length, so two swapped rows would compile and fill the wrong members. File order comes from the
// positions instead: in the third column fattr.horizontal is value 9, read after the four format
// bytes, though its row stands far above them.
const FormRow kFormRows[] = {
    {"fattr.descr$", "fattr.descr$", TEXT, {1, 1, FRM_NONE}},
    {"fattr.shde$", "fattr.shde$", TEXT, {FRM_NONE, 2, FRM_NONE}},
    {"fattr.dsdo$", "fattr.dsdo$", TEXT, {FRM_NONE, 3, FRM_NONE}},
    {"fattr.udate$", "fattr.udate$", TEXT, {2, 4, FRM_NONE}},
    {"fattr.version$", "fattr.version$", TEXT, {3, 5, FRM_NONE}},
    {"fattr.ftype", "fattr.ftype", U8, {4, 6, 1}},
    {"fattr.seqno", "fattr.seqno", U8, {FRM_VAR, FRM_VAR, FRM_VAR}},
    {"fattr.occurnr", "fattr.occurnr", U8, {6, 8, 2}},
    {"fattr.horizontal", "fattr.horizontal", U8, {5, 7, 9}},
    {"fattr.step", "fattr.step", U8, {7, 9, 3}},
    {"fattr.rbox", "fattr.rbox", U8, {8, 10, FRM_NONE}},
    {"fattr.tbox", "fattr.tbox", U8, {9, 11, FRM_NONE}},
    {"fattr.cfba", "fattr.cfba", U8, {10, 12, FRM_NONE}},
    {"fattr.coba", "fattr.coba", U8, {11, 13, FRM_NONE}},
    {"fattr.cosa", "fattr.cosa", U8, {12, 14, FRM_NONE}},
    {"fattr.cfbn", "fattr.cfbn", U8, {13, 15, FRM_NONE}},
    {"fattr.cobn", "fattr.cobn", U8, {14, 16, FRM_NONE}},
    {"fattr.cosn", "fattr.cosn", U8, {15, 17, FRM_NONE}},
    {"fattr.ocdb", "fattr.ocdb", U8, {FRM_NONE, FRM_NONE, 4}},
    {"format.byte1", "", U8, {FRM_NONE, FRM_NONE, 5}},
    {"format.byte2", "", U8, {FRM_NONE, FRM_NONE, 6}},
    {"format.byte3", "", U8, {FRM_NONE, FRM_NONE, 7}},
    {"format.byte4", "", U8, {FRM_NONE, FRM_NONE, 8}},
};
static_assert(std::size(kFormRows) == FRM_FORM_MEMBERS);

// The usual encoding of each storage kind. A 32-bit number is a decimal text in the file; build
// makes the one exception.
uint16_t encoding_of(MemberType type) {
  switch (type) {
    case U8: return FRM_ENC_BYTE;
    case S16: return FRM_ENC_SHORT;
    case S32: return FRM_ENC_LONG_TEXT;
    case TEXT: return FRM_ENC_TEXT;
    case INL15:
    case INL8: return FRM_ENC_INLINE;
    case CHR: return FRM_ENC_CHAR;
  }
  return FRM_ENC_BYTE;
}

// Searches from 1 because slot 0 means no variable; a name that is not found also gives 0. Rows
// without a name are passed over before the comparison.
uint16_t var_slot(const char *variable) {
  if (!variable[0]) return 0;
  for (int i = 1; i < VM_QUICK_SLOTS; i++)
    if (vm_quick_rows[i].name && std::strcmp(vm_quick_rows[i].name, variable) == 0) return uint16_t(i);
  return 0;
}

// O and P have their own flags; any other letter counts as shared.
uint16_t mark_flags(const char *marks) {
  uint16_t f = 0;
  for (const char *m = marks; *m; m++) f |= *m == 'O' ? FRM_D_OVERLAY : *m == 'P' ? FRM_D_PUT : FRM_D_SHARED;
  return f;
}

// Makes the descriptor table of one layout column. Members with a positive position are sorted by
// it, then those marked FRM_VAR follow in row order. With the third form column, fattr.ftype (1),
// fattr.occurnr (2) and fattr.step (3) come first, and fattr.seqno ends up last without
// FRM_D_IN_FILE.
template <typename Row>
std::vector<frm_attr_desc> build(const Row *rows, size_t n, int column, bool dom3) {
  std::vector<std::pair<int, frm_attr_desc>> in_file;
  std::vector<frm_attr_desc> rest;
  for (size_t i = 0; i < n; i++) {
    int pos = rows[i].position[column];
    if (pos == FRM_NONE) continue;
    frm_attr_desc d{uint16_t(i), encoding_of(rows[i].type), var_slot(rows[i].variable)};
    // A domain entry of fast form 3 keeps its divisor as four bytes.
    if (dom3 && rows[i].type == S32) d.flags = FRM_ENC_LONG;
    if (rows[i].variable[0]) d.flags |= FRM_D_HAS_VAR;
    // Form rows have no marks member, so the call must be compiled for field rows only.
    if constexpr (std::is_same_v<Row, MemberRow>) d.flags |= mark_flags(rows[i].marks);
    if (pos > 0) {
      d.flags |= FRM_D_IN_FILE;
      in_file.push_back({pos, d});
    } else {
      rest.push_back(d);
    }
  }
  // Stable, so that rows sharing a position would keep their row order.
  std::stable_sort(in_file.begin(), in_file.end(), [](auto &a, auto &b) { return a.first < b.first; });
  std::vector<frm_attr_desc> out;
  for (auto &p : in_file) out.push_back(p.second);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Holds the compiled tables for the field layouts and the three form columns.
struct Tables {
  std::array<std::vector<frm_attr_desc>, FRM_LAYOUTS> fields;
  std::array<std::vector<frm_attr_desc>, 3> forms;
  Tables() {
    for (int l = 0; l < FRM_LAYOUTS; l++) fields[l] = build(kFieldRows, std::size(kFieldRows), l, l == FRM_DOMAIN3);
    for (int l = 0; l < 3; l++) forms[l] = build(kFormRows, std::size(kFormRows), l, false);
  }
};
// Built once at the first call and not changed afterwards, so the spans given out by the layout
// functions stay valid while the program runs.
const Tables &tables() {
  static const Tables t;
  return t;
}

// Fast 3 and fast 4 share one form record; any layout other than plain and fast 0 lands in that
// column too.
int form_column(FrmLayout layout) { return layout == FRM_PLAIN ? 0 : layout == FRM_FAST0 ? 1 : 2; }

// A member's storage.
void *field_address(const frm_field &f, uint16_t member) {
  // The offset is applied to the raw bytes, so the caller must cast the result according to the
  // row's type. Constness is dropped to let getters and setters share this; getters must only read
  // through it. The member number is not checked here.
  return const_cast<char *>(reinterpret_cast<const char *>(&f)) + kFieldRows[member].offset;
}

// Gives the storage of a numeric form member, or null for a text member or unknown number, which
// the callers turn into 0 or into no store.
uint8_t *form_byte(frm_form &f, uint16_t member) {
  switch (member) {
    case FRM_M_ftype: return &f.ftype;
    case FRM_M_seqno: return &f.seqno;
    case FRM_M_occurnr: return &f.occurnr;
    case FRM_M_horizontal: return &f.horizontal;
    case FRM_M_step: return &f.step;
    case FRM_M_rbox: return &f.rbox;
    case FRM_M_tbox: return &f.tbox;
    case FRM_M_cfba: return &f.cfba;
    case FRM_M_coba: return &f.coba;
    case FRM_M_cosa: return &f.cosa;
    case FRM_M_cfbn: return &f.cfbn;
    case FRM_M_cobn: return &f.cobn;
    case FRM_M_cosn: return &f.cosn;
    case FRM_M_ocdb: return &f.ocdb;
    case FRM_M_fmt0:
    case FRM_M_fmt1:
    case FRM_M_fmt2:
    // Relies on FRM_M_fmt0 to FRM_M_fmt3 being consecutive in the enum.
    case FRM_M_fmt3: return &f.format_bytes[member - FRM_M_fmt0];
    default: return nullptr;
  }
}

// The counterpart of form_byte for the text members; null for the numeric ones.
const char **form_text(frm_form &f, uint16_t member) {
  switch (member) {
    case FRM_M_descr: return &f.descr;
    case FRM_M_shde: return &f.shde;
    case FRM_M_dsdo: return &f.dsdo;
    case FRM_M_udate: return &f.udate;
    case FRM_M_version: return &f.version;
    default: return nullptr;
  }
}

// The reader of one record's values.
struct Cursor {
  std::span<const uint8_t> bytes;
  // Never passes bytes.size(), which keeps the subtractions below from wrapping around.
  size_t at = 0;
  std::string *error;
  // Returns false so that a caller can report and leave in one statement; the error pointer may be
  // null.
  bool fail(const char *what) {
    if (error) *error = what;
    return false;
  }
  // Finds the closing zero within the record, so an unterminated text fails instead of being read
  // beyond the end. The text is not copied: *out points into the record. For the bytes '1' '2' 0
  // the length is 2 and the cursor moves 3.
  bool text(const char **out, size_t *length) {
    const void *end = at < bytes.size() ? std::memchr(bytes.data() + at, 0, bytes.size() - at) : nullptr;
    if (!end) return fail("a text runs past the end of the record");
    *out = reinterpret_cast<const char *>(bytes.data() + at);
    *length = size_t(static_cast<const uint8_t *>(end) - bytes.data()) - at;
    at += *length + 1;
    return true;
  }
  bool take(size_t n, const uint8_t **out) {
    // Compares with the bytes left, and a failure leaves the cursor where it was.
    if (bytes.size() - at < n) return fail("a value runs past the end of the record");
    *out = bytes.data() + at;
    at += n;
    return true;
  }
};

// Reads one value of a descriptor into a number or a text.
bool read_value(Cursor &c, uint16_t enc, long long *number, const char **text, size_t *length) {
  const uint8_t *p;
  switch (enc) {
    case FRM_ENC_TEXT:
    case FRM_ENC_INLINE: return c.text(text, length);
    case FRM_ENC_CHAR:
    case FRM_ENC_BYTE:
      if (!c.take(1, &p)) return false;
      *number = p[0];
      return true;
    // Big-endian with sign: the bytes FF FE give -2.
    case FRM_ENC_SHORT:
      if (!c.take(2, &p)) return false;
      *number = int16_t(uint16_t(p[0] << 8 | p[1]));
      return true;
    case FRM_ENC_LONG:
      if (!c.take(4, &p)) return false;
      *number = int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
      return true;
    // The number ends at the first character that is not a digit, and a text with no leading
    // number gives 0.
    case FRM_ENC_DOUBLE_TEXT:
    case FRM_ENC_LONG_TEXT:
    case FRM_ENC_BYTE_TEXT: {
      const char *t;
      size_t n;
      if (!c.text(&t, &n)) return false;
      *number = std::strtoll(std::string(t, n).c_str(), nullptr, 10);
      return true;
    }
    default: return c.fail("an unknown encoding");
  }
}

// The reverse of read_value, appending to *out. text must not be null for the two text encodings;
// the number is ignored there.
void put_value(std::string *out, uint16_t enc, long long number, const char *text) {
  switch (enc) {
    case FRM_ENC_TEXT:
    case FRM_ENC_INLINE:
      out->append(text);
      out->push_back('\0');
      break;
    case FRM_ENC_CHAR:
    case FRM_ENC_BYTE: out->push_back(char(number)); break;
    // High byte first: 258 is written as 01 02.
    case FRM_ENC_SHORT:
      out->push_back(char(number >> 8));
      out->push_back(char(number));
      break;
    case FRM_ENC_LONG:
      // Shifts of 24, 16, 8 and 0 give big-endian order: 1000 becomes 00 00 03 E8.
      for (int s = 24; s >= 0; s -= 8) out->push_back(char(number >> s));
      break;
    // The decimal text encodings end here; 32 characters hold any 64-bit number with its sign.
    default: {
      char b[32];
      std::snprintf(b, sizeof b, "%lld", number);
      out->append(b);
      out->push_back('\0');
    }
  }
}

// Size of the array with its closing zero. Meaningful only for INL15 and INL8 members, as every
// other type also gives 8.
size_t inline_size(uint16_t member) { return kFieldRows[member].type == INL15 ? 15 : 8; }

}  // namespace

std::span<const frm_attr_desc> frm_field_layout(FrmLayout layout) { return tables().fields[layout]; }
std::span<const frm_attr_desc> frm_form_layout(FrmLayout layout) { return tables().forms[form_column(layout)]; }

// Counts only descriptors with a value in the record, so it can be smaller than the table's size.
size_t frm_layout_values(std::span<const frm_attr_desc> table) {
  return size_t(std::count_if(table.begin(), table.end(), [](auto &d) { return d.flags & FRM_D_IN_FILE; }));
}

const char *frm_field_member_name(uint16_t member) {
  if (member >= FRM_FIELD_MEMBERS) return "";
  // These two are named apart because their rows would otherwise give the plain member
  // identifiers.
  if (member == FRM_F_input2) return "input2$";
  if (member == FRM_F_type_letter) return "type.letter";
  return kFieldRows[member].name;
}

// Compares with frm_field_member_name rather than the rows, so the two special names are found as
// well. The first match wins.
int frm_field_member_of(const std::string &name) {
  for (uint16_t i = 0; i < FRM_FIELD_MEMBERS; i++)
    if (name == frm_field_member_name(i)) return i;
  return -1;
}

const char *frm_form_member_name(uint16_t member) { return member < FRM_FORM_MEMBERS ? kFormRows[member].name : ""; }

int frm_form_member_of(const std::string &name) {
  for (uint16_t i = 0; i < FRM_FORM_MEMBERS; i++)
    if (name == kFormRows[i].name) return i;
  return -1;
}

bool frm_member_is_text(const frm_attr_desc &d) {
  // The low five bits hold the encoding; the flags lie above them. Decimal text encodings count as
  // numbers here.
  uint16_t enc = d.flags & 0x1f;
  return enc == FRM_ENC_TEXT || enc == FRM_ENC_INLINE;
}

int frm_field_member_kind(uint16_t member) {
  if (member >= FRM_FIELD_MEMBERS) return 0;
  MemberType t = kFieldRows[member].type;
  return t == TEXT || t == INL15 || t == INL8 ? 1 : t == CHR ? 2 : 0;
}

// Text members give 0. The member number must be in range.
long long frm_field_number(const frm_field &f, uint16_t member) {
  void *p = field_address(f, member);
  switch (kFieldRows[member].type) {
    case U8: return *static_cast<uint8_t *>(p);
    case S16: return *static_cast<int16_t *>(p);
    case S32: return *static_cast<int32_t *>(p);
    // Goes through uint8_t so that a character above 127 gives its code, 233 for E9, and not a
    // negative number where char is signed.
    case CHR: return uint8_t(*static_cast<char *>(p));
    default: return 0;
  }
}

// For an inline member the result points into the field itself, so it lasts no longer than the
// field and changes with it. Numeric members give the empty text.
const char *frm_field_text(const frm_field &f, uint16_t member) {
  void *p = field_address(f, member);
  switch (kFieldRows[member].type) {
    case TEXT: return *static_cast<const char **>(p);
    case INL15:
    case INL8: return static_cast<const char *>(p);
    default: return frm_empty_text;
  }
}

// The value is cut to the member's width: 300 stored in an 8-bit member becomes 44. Text members
// are left alone.
void frm_set_field_number(frm_field *f, uint16_t member, long long value) {
  void *p = field_address(*f, member);
  switch (kFieldRows[member].type) {
    case U8: *static_cast<uint8_t *>(p) = uint8_t(value); break;
    case S16: *static_cast<int16_t *>(p) = int16_t(value); break;
    case S32: *static_cast<int32_t *>(p) = int32_t(value); break;
    case CHR: *static_cast<char *>(p) = char(value); break;
    default: break;
  }
}

// A pointer member gets its own copy in *texts, which must therefore outlive the field's use of
// it; the text it had before stays in that store. Numeric members are left alone.
void frm_set_field_text(frm_field *f, uint16_t member, const char *text, FrmTexts *texts) {
  void *p = field_address(*f, member);
  size_t n = std::strlen(text);
  switch (kFieldRows[member].type) {
    case TEXT: *static_cast<const char **>(p) = texts->dup(text, n); break;
    case INL15:
    case INL8: {
      // One byte is kept for the closing zero, so a 15-byte member takes 14 characters and a
      // longer text is cut. frm_decode_field refuses such a text instead.
      size_t room = inline_size(member) - 1;
      std::memset(p, 0, room + 1);
      std::memcpy(p, text, std::min(n, room));
      break;
    }
    default: break;
  }
}

long long frm_form_number(const frm_form &f, uint16_t member) {
  // The cast only lets form_byte serve const forms too; nothing is written through it.
  const uint8_t *b = form_byte(const_cast<frm_form &>(f), member);
  return b ? *b : 0;
}

const char *frm_form_text(const frm_form &f, uint16_t member) {
  const char **t = form_text(const_cast<frm_form &>(f), member);
  return t ? *t : frm_empty_text;
}

void frm_set_form_number(frm_form *f, uint16_t member, long long value) {
  if (uint8_t *b = form_byte(*f, member)) *b = uint8_t(value);
}

void frm_set_form_text(frm_form *f, uint16_t member, const char *text, FrmTexts *texts) {
  if (const char **t = form_text(*f, member)) *t = texts->dup(text, std::strlen(text));
}

// Values carry no tags, so each must be read in table order for the next to start at the right
// byte. Descriptors without a file value are passed over and their members keep what they had. On
// failure the members decoded so far stay set. The result may be less than the record's size;
// comparing them is left to the caller.
long frm_decode_field(std::span<const uint8_t> record, FrmLayout layout, frm_field *out, FrmTexts *texts,
                      std::string *error) {
  Cursor c{record, 0, error};
  for (const frm_attr_desc &d : frm_field_layout(layout)) {
    if (!(d.flags & FRM_D_IN_FILE)) continue;
    // Reset for each value, because a text pointer left from the previous one would make a number
    // look like a text.
    long long number = 0;
    const char *text = nullptr;
    size_t length = 0;
    if (!read_value(c, d.flags & 0x1f, &number, &text, &length)) return -1;
    // Tested after the read, so the cursor has already moved past the value.
    if (d.flags & FRM_D_SKIP) continue;
    if (!text) {
      frm_set_field_number(out, d.member, number);
    } else if (kFieldRows[d.member].type == TEXT) {
      *static_cast<const char **>(field_address(*out, d.member)) = texts->dup(text, length);
    } else {
      // A length equal to the array's size is refused as well, since the closing zero needs a
      // byte: 14 characters fit in domain, 15 do not.
      if (length >= inline_size(d.member)) {
        if (error) *error = std::string("the value of ") + frm_field_member_name(d.member) + " is too long";
        return -1;
      }
      char *p = static_cast<char *>(field_address(*out, d.member));
      // Clearing first supplies the closing zero and removes the rest of a longer earlier value.
      std::memset(p, 0, inline_size(d.member));
      std::memcpy(p, text, length);
    }
  }
  return long(c.at);
}

// Works like frm_decode_field, but texts are copied into the form's own store and so live as long
// as the form. No form member is inline, so there is no length to check.
long frm_decode_form(std::span<const uint8_t> record, FrmLayout layout, frm_form *out, std::string *error) {
  Cursor c{record, 0, error};
  for (const frm_attr_desc &d : frm_form_layout(layout)) {
    if (!(d.flags & FRM_D_IN_FILE)) continue;
    long long number = 0;
    const char *text = nullptr;
    size_t length = 0;
    if (!read_value(c, d.flags & 0x1f, &number, &text, &length)) return -1;
    if (text) {
      if (const char **t = form_text(*out, d.member)) *t = out->texts.dup(text, length);
    } else {
      frm_set_form_number(out, d.member, number);
    }
  }
  return long(c.at);
}

// Appends to *out without clearing it, so several records can be built in one string; after a
// failure the values written before it remain there. error must point to a string.
bool frm_encode_field(const frm_field &f, FrmLayout layout, std::string *out, std::string *error) {
  for (const frm_attr_desc &d : frm_field_layout(layout)) {
    if (!(d.flags & FRM_D_IN_FILE)) continue;
    const char *text = frm_member_is_text(d) ? frm_field_text(f, d.member) : nullptr;
    if (text && (d.flags & 0x1f) == FRM_ENC_INLINE && std::strlen(text) >= inline_size(d.member)) {
      *error = std::string("the value of ") + frm_field_member_name(d.member) + " is too long";
      return false;
    }
    put_value(out, d.flags & 0x1f, text ? 0 : frm_field_number(f, d.member), text);
  }
  return true;
}

// Form records have no inline members and so no length limit to break; the result is always true.
bool frm_encode_form(const frm_form &f, FrmLayout layout, std::string *out, std::string *) {
  for (const frm_attr_desc &d : frm_form_layout(layout)) {
    if (!(d.flags & FRM_D_IN_FILE)) continue;
    const char *text = frm_member_is_text(d) ? frm_form_text(f, d.member) : nullptr;
    put_value(out, d.flags & 0x1f, text ? 0 : frm_form_number(f, d.member), text);
  }
  return true;
}

// Case matters: only b is accepted in both cases, so 'I' gives 0 while 'i' gives 2.
int frm_kind_of_letter(char letter) {
  switch (letter) {
    case 'b':
    case 'B': return 1;
    case 'i': return 2;
    case 'l': return 3;
    case 'f': return 4;
    case 'd': return 5;
    case 's': return 6;
    case 't': return 7;
    case 'k': return 8;
    case 'e': return 11;
    case 'p': return 12;
    case 'm': return 14;
    default: return 0;
  }
}

// Reads the nine values in fixed order. For item 5 with text "Ab", kind m, code "x", two empty
// texts, form type 1 and colours 2 and 3, the record is '5' 0 'A' 'b' 0 'm' 'x' 0 0 1 0 2 3, and
// the result is 13.
long frm_decode_menu_item(std::span<const uint8_t> record, frm_menu_record *out, std::string *error) {
  Cursor c{record, 0, error};
  const uint16_t encodings[] = {FRM_ENC_BYTE_TEXT, FRM_ENC_TEXT, FRM_ENC_CHAR, FRM_ENC_TEXT, FRM_ENC_TEXT,
                                FRM_ENC_BYTE,      FRM_ENC_TEXT, FRM_ENC_BYTE, FRM_ENC_BYTE};
  // Indexed in step with encodings, with null where the value is a number. It can stop at index 6
  // because the last two values are bytes and never look here.
  std::string *texts[] = {nullptr, &out->text, nullptr, &out->code, &out->text2, nullptr, &out->descr};
  for (int i = 0; i < 9; i++) {
    long long number = 0;
    const char *text = nullptr;
    size_t length = 0;
    if (!read_value(c, encodings[i], &number, &text, &length)) return -1;
    // Only the low byte of the number is kept, so "300" gives 44.
    if (i == 0) out->number = int32_t(uint8_t(number));
    else if (text) texts[i]->assign(text, length);
    else if (i == 2) out->kind = char(number);
    else if (i == 5) out->ftype = uint8_t(number);
    else if (i == 7) out->colour1 = uint8_t(number);
    else out->colour2 = uint8_t(number);
  }
  return long(c.at);
}

// The order and encodings must match the list in frm_decode_menu_item; a value moved in one place
// only would shift everything after it.
void frm_encode_menu_item(const frm_menu_record &item, std::string *out) {
  put_value(out, FRM_ENC_BYTE_TEXT, item.number, nullptr);
  put_value(out, FRM_ENC_TEXT, 0, item.text.c_str());
  put_value(out, FRM_ENC_CHAR, uint8_t(item.kind), nullptr);
  put_value(out, FRM_ENC_TEXT, 0, item.code.c_str());
  put_value(out, FRM_ENC_TEXT, 0, item.text2.c_str());
  put_value(out, FRM_ENC_BYTE, item.ftype, nullptr);
  put_value(out, FRM_ENC_TEXT, 0, item.descr.c_str());
  put_value(out, FRM_ENC_BYTE, item.colour1, nullptr);
  put_value(out, FRM_ENC_BYTE, item.colour2, nullptr);
}
