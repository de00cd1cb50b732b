// The records of forms and fields, the packed attribute records of the form files and the
// descriptor tables that decode them. One set of tables serves the reader (frm_decode_record)
// and the form writer of tools/ (frm_encode_record): a layout is the list of its values in
// file order, each naming the member it fills, its encoding and its predefined variable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

struct YyToken;
struct vm_symbol;

// The encodings of a value: in the file / in the member.
enum FrmEncoding : uint8_t {
  FRM_ENC_TEXT = 1,         // zero-terminated text / text pointer (an empty one is frm_empty_text)
  FRM_ENC_INLINE = 2,       // zero-terminated text / copied into the member
  FRM_ENC_CHAR = 3,         // one byte / a character
  FRM_ENC_BYTE = 4,         // one byte / unsigned 8-bit
  FRM_ENC_SHORT = 5,        // 2 bytes big-endian / signed 16-bit
  FRM_ENC_DOUBLE_TEXT = 6,  // zero-terminated decimal text / double
  FRM_ENC_LONG_TEXT = 7,    // zero-terminated decimal text / signed 32-bit
  FRM_ENC_BYTE_TEXT = 8,    // zero-terminated decimal text / 8-bit
  FRM_ENC_LONG = 9,         // 4 bytes big-endian / 32-bit
};

// Descriptor flags beside the encoding (bits 0-4).
inline constexpr uint16_t FRM_D_SKIP = 0x20;       // a zero-terminated text read over
inline constexpr uint16_t FRM_D_OVERLAY = 0x40;    // overlaid from its variable for input
inline constexpr uint16_t FRM_D_HAS_VAR = 0x80;    // copied to its variable by get.attrs
inline constexpr uint16_t FRM_D_IN_FILE = 0x100;   // the value is in the file record
inline constexpr uint16_t FRM_D_PUT = 0x200;       // put.attrs writes the variable back
inline constexpr uint16_t FRM_D_SHARED = 0x400;    // the text is shared when a field is copied

struct frm_attr_desc {
  uint16_t member;  // position in the record's member table (FrmFieldMember or FrmFormMember)
  uint16_t flags;
  uint16_t var;     // predefined-variable number (its quick-access slot), 0 none
};

// The record layouts.
enum FrmLayout : uint8_t {
  FRM_PLAIN = 0,
  FRM_FAST0,
  FRM_FAST3,
  FRM_FAST4,
  FRM_DOMAIN3,  // a domain entry of fast form 3
  FRM_DOMAIN4,  // a domain entry of fast form 4
  FRM_LAYOUTS
};

// The longest field record the readers take (their record buffer).
inline constexpr size_t FRM_MAX_RECORD = 1024;

// The shared empty text of every empty text member.
extern const char frm_empty_text[1];

// Texts of one form, freed with it.
class FrmTexts {
 public:
  const char *dup(const char *text, size_t length);
 private:
  std::deque<std::string> texts_;
};

enum FrmFieldMember : uint16_t {
#define FRM_FIELD(member, variable, type, p, f0, f3, f4, d3, d4, marks) FRM_F_##member,
#include "ui/frm_layout.inc"
#undef FRM_FIELD
  FRM_FIELD_MEMBERS
};

// Field flags.
inline constexpr uint8_t FRM_FIELD_FIRST = 1, FRM_FIELD_STOP = 2, FRM_FIELD_LAST = 4, FRM_FIELD_DELETED = 8;

struct frm_field {
  // The members the records fill (ui/frm_layout.inc).
  uint8_t row = 0, col = 0;
  const char *name = frm_empty_text;
  int16_t element = 0;
  const char *descr = frm_empty_text;
  char domain[15] = {};
  uint8_t inpfld = 0, inpfld2 = 0;
  const char *inpc = frm_empty_text, *nowait = frm_empty_text, *deflt = frm_empty_text,
             *oformat = frm_empty_text, *input2 = frm_empty_text;
  int16_t minlen = 0;
  uint8_t difl = 0;
  int16_t maxlen = 0;
  uint8_t multioccur = 0, zoomcode = 0;
  const char *zoomsession = frm_empty_text, *zoomreturn = frm_empty_text;
  uint8_t dorp = 0, wait = 0;
  const char *message = frm_empty_text;
  uint8_t prop = 0, mxdl = 0;
  int16_t diga = 0;
  const char *domm = frm_empty_text, *refpath = frm_empty_text;
  uint8_t mandatory = 0, sttp = 0;
  int16_t grpi = 0, next = 0, chld = 0, pare = 0, dfcol = 0;
  uint8_t fwup = 0, behi = 0, depe = 0, inso = 0, inmo = 0, aggr = 0, ctrl = 0, lpos = 0, llso = 0, lhso = 0,
          llmo = 0, lhmo = 0, optx = 0, xend = 0, colu = 0, posi = 0, frmn = 0;
  char type_letter = 0, conv = 0, adju = 0;
  const char *ille = frm_empty_text, *lega = frm_empty_text, *rang = frm_empty_text,
             *divf_text = frm_empty_text;
  int32_t divf = 0;
  uint8_t rndm = 0;
  const char *itfo = frm_empty_text;
  int32_t id = 0, uniq = 0;
  const char *enum_mask = frm_empty_text;
  int32_t search = 0, bitset_mask = 0;
  uint8_t type = 0;
  int16_t flags = 0;
  uint8_t seqnr = 0, dbase = 0, cf = 0, color = 0, mgui = 0, echo = 0;
  int16_t imax = 0;
  uint8_t tab = 0, permission = 0, currkey = 0, formpos = 0;
  int16_t digv = 0;
  char format_addition[8] = {};
  const char *cmes = frm_empty_text, *icon = frm_empty_text, *srch = frm_empty_text;
  uint8_t hght = 0, view = 0, yesv = 0, link = 0, cnst = 0, able = 0, misc_b = 0, zoomindex = 0, orig = 0;
  int16_t misc_sh = 0;
  const char *misc_str = frm_empty_text;
  char dfadju = 0;
  // The rest of a field.
  frm_field *next_field = nullptr, *prev_field = nullptr;
  frm_field *ring = nullptr;           // the copies of one field
  bool ring_deleted = false;
  uint8_t field_flags = 0;             // FRM_FIELD_*
  int32_t group = 0;                   // the navigation's group number
  bool column = false;                 // the name is a dictionary column
  // Made by the reading of the form: the compiled input condition, default and second input
  // expression, the range of a field without a domain; the field's 4GL variable and the buffer
  // of its previous value (texts).
  const YyToken *inpc_code = nullptr, *deflt_code = nullptr, *input2_code = nullptr, *rang_code = nullptr;
  vm_symbol *symbol = nullptr;
  const struct dd_domain *domain_record = nullptr;
  char *previous = nullptr;
};

// A header item slot: present, row, column, colour halves, width.
struct frm_header_item {
  uint8_t present, row, col, colour_high, colour_low, width;
};
inline constexpr int FRM_HEADER_SLOTS = 17;

// A form's own option entry (the form-options block).
struct frm_option {
  const char *text, *key_name, *text3, *text4;
  uint8_t code, number, unused, flag;
};

enum FrmFormMember : uint16_t {
  FRM_M_descr, FRM_M_shde, FRM_M_dsdo, FRM_M_udate, FRM_M_version, FRM_M_ftype, FRM_M_seqno,
  FRM_M_occurnr, FRM_M_horizontal, FRM_M_step, FRM_M_rbox, FRM_M_tbox, FRM_M_cfba, FRM_M_coba,
  FRM_M_cosa, FRM_M_cfbn, FRM_M_cobn, FRM_M_cosn, FRM_M_ocdb, FRM_M_fmt0, FRM_M_fmt1, FRM_M_fmt2,
  FRM_M_fmt3, FRM_FORM_MEMBERS
};

// Form flags.
inline constexpr uint8_t FRM_FORM_FIRST = 1, FRM_FORM_LAST = 4;

struct frm_form {
  int32_t window = 0;
  int32_t format = 0;         // 0 fast 0, 2 plain dump, 3 fast 3, 4 fast 4
  int32_t section_word = 0;
  const char *descr = frm_empty_text, *shde = frm_empty_text, *dsdo = frm_empty_text,
             *udate = frm_empty_text, *version = frm_empty_text;
  frm_header_item items[FRM_HEADER_SLOTS] = {};
  uint8_t ftype = 0, seqno = 0, occurnr = 0, horizontal = 0, map_flag = 0, step = 0;
  uint8_t rbox = 0, tbox = 0, cfba = 0, coba = 0, cosa = 0, cfbn = 0, cobn = 0, cosn = 0, ocdb = 0;
  int16_t rows = 0, cols = 0, row = 0, col = 0;
  int16_t loaded = 0;
  uint8_t format_bytes[4] = {};
  std::vector<frm_option> options;
  std::string option_codes;                    // the first byte of each form-options entry
  uint8_t option_set[16] = {};                 // option codes valid on the form
  std::vector<frm_field> fields;
  std::unordered_map<std::string, frm_field *> field_hash;
  frm_field *current = nullptr;
  // The choice item.
  bool has_choice = false;
  vm_symbol *choice_symbol = nullptr;  // the predefined variable "choice"
  const YyToken *choice_code = nullptr;
  const char *choice_expr = frm_empty_text, *choice_value = frm_empty_text, *choice_text = frm_empty_text;
  uint8_t choice_row = 0, choice_col = 0, choice_dorp = 0, choice_cf = 0, choice_color = 0,
          choice_maxlen = 0, choice_zoomcode = 0;
  char name[17] = {};
  uint8_t sequence = 0, init_value = 0, flags = 0;
  FrmTexts texts;
};

// A layout's descriptor table (the entries in file order, then those without a value).
std::span<const frm_attr_desc> frm_field_layout(FrmLayout layout);
std::span<const frm_attr_desc> frm_form_layout(FrmLayout layout);  // FRM_PLAIN, FRM_FAST0, FRM_FAST3
// The number of values of a layout in the file.
size_t frm_layout_values(std::span<const frm_attr_desc> table);

// A member's name (its variable, or "input2$", "type.letter" for the two without) and its
// lookup by that name (-1 unknown).
const char *frm_field_member_name(uint16_t member);
int frm_field_member_of(const std::string &name);
const char *frm_form_member_name(uint16_t member);
int frm_form_member_of(const std::string &name);

// A member's value as a number or text, and its store (the writer and the dumps): a member of a
// text kind gives and takes text, the others numbers (a character as its code).
bool frm_member_is_text(const frm_attr_desc &d);
// A field member's kind: 0 a number, 1 a text, 2 a character.
int frm_field_member_kind(uint16_t member);
long long frm_field_number(const frm_field &f, uint16_t member);
const char *frm_field_text(const frm_field &f, uint16_t member);
void frm_set_field_number(frm_field *f, uint16_t member, long long value);
void frm_set_field_text(frm_field *f, uint16_t member, const char *text, FrmTexts *texts);
long long frm_form_number(const frm_form &f, uint16_t member);
const char *frm_form_text(const frm_form &f, uint16_t member);
void frm_set_form_number(frm_form *f, uint16_t member, long long value);
void frm_set_form_text(frm_form *f, uint16_t member, const char *text, FrmTexts *texts);

// Decodes a packed record: every value with FRM_D_IN_FILE is read in table order (a value with
// FRM_D_SKIP read over); text members without a value keep or get the shared empty text. The
// number of bytes used, or -1 when the record ends inside a value (the reason in *error).
long frm_decode_field(std::span<const uint8_t> record, FrmLayout layout, frm_field *out, FrmTexts *texts,
                      std::string *error);
long frm_decode_form(std::span<const uint8_t> record, FrmLayout layout, frm_form *out, std::string *error);
// Encodes a record of a layout (the writer's side of the same tables); false when a text value
// holds a zero byte or does not fit its member (the reason in *error).
bool frm_encode_field(const frm_field &f, FrmLayout layout, std::string *out, std::string *error);
bool frm_encode_form(const frm_form &f, FrmLayout layout, std::string *out, std::string *error);

// A menu page's item record: item number (a decimal text), item text, kind letter ("m" menu,
// "p" program, "s" session), code, second text, form type, description, two colour bytes.
struct frm_menu_record {
  int32_t number = 0;
  std::string text, code, text2, descr;
  char kind = 0;
  uint8_t ftype = 0, colour1 = 0, colour2 = 0;
};
long frm_decode_menu_item(std::span<const uint8_t> record, frm_menu_record *out, std::string *error);
void frm_encode_menu_item(const frm_menu_record &item, std::string *out);

// The form type letter's domain kind (0 for another letter).
int frm_kind_of_letter(char letter);
