// The form files: the plain dump (forms and menu pages), fast form 0 and the sectioned fast
// forms 3 and 4, read from their bytes into one record of everything they hold. The plain
// reader takes magic 0x1803 (a menu page 0x4803), the fast reader 0x1803 and above. Bad input is
// refused with the reason and nothing of it is kept: a wrong magic, a section header below 12
// bytes, a field record above 1024 bytes, a count or length that runs past the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ui/frm_records.h"

// The magics.
// FRM_MAGIC_FAST0 is the writer's own choice among those that only the fast reader takes.
inline constexpr uint16_t FRM_MAGIC_PLAIN = 0x1803, FRM_MAGIC_MENU = 0x4803, FRM_MAGIC_FAST0 = 0x1900,
                          FRM_MAGIC_FAST3 = 0x1A01, FRM_MAGIC_FAST4 = 0x1C01;

// Which reader reads the file.
enum FrmReader : uint8_t { FRM_READ_PLAIN, FRM_READ_MENU, FRM_READ_FAST };

// An entry of the text block.
struct FrmTextEntry {
  uint8_t col, row, attribute;
  uint8_t extra;  // fast form 0: the byte between the length and the text
  std::string text;
};

// An item of the dump: a field (kind 0), the choice item (kind 'x') or a header item.
struct FrmItem {
  uint16_t row, col, word3;
  uint8_t width, kind;
  int32_t field = -1;  // index into FrmFile::fields (fields and the choice item), or a menu page's
                       // item into FrmFile::menu_items
};

// A section header of fast forms 3 and 4.
struct FrmSection {
  char name[5];
  uint16_t a, b;
  uint32_t length;
  std::string filler;  // the header's bytes beyond the first 12
  std::string data;    // a section other than "form", "flds" and "doma": its bytes
};

struct FrmFile {
  uint16_t magic = 0;
  int format = 2;                     // 2 plain (or menu page), 0, 3, 4
  bool menu = false;
  // Plain dump and fast form 0.
  uint16_t rows = 0, cols = 0;        // the window's size less one
  uint16_t words[5] = {};             // record length, second word, code, options, field count
  uint16_t geometry[10][2] = {};
  std::string code;                   // the code block
  std::string options_block;          // the form-options block as it stands
  std::string block2;                 // fast form 0: the block of the second word
  std::vector<FrmTextEntry> texts;
  std::vector<FrmItem> items;
  // Fast forms 3 and 4.
  uint16_t section_count = 0, header_size = 12, section_word = 0;
  std::vector<FrmSection> sections;
  std::string form_prefix;            // the 62 bytes before the form record
  std::vector<uint32_t> domain_of;    // per field: the index of its domain entry + 1, 0 none
  // What every format gives.
  std::unique_ptr<frm_form> form = std::make_unique<frm_form>();
  std::vector<frm_field> fields;      // fields, and the choice item's record, in file order
  std::vector<frm_option> options;    // the form-options block parsed
  std::vector<frm_menu_record> menu_items;  // a menu page's items
  size_t end = 0;                     // bytes used
};

// Reads a whole file; false with the reason in *error (nothing of the file kept in *out).
bool frm_read_file(std::span<const uint8_t> bytes, FrmReader reader, FrmFile *out, std::string *error);
// Parses a form-options block into entries (texts kept in texts); false when it ends inside one.
bool frm_parse_options(std::span<const uint8_t> block, std::vector<frm_option> *out, FrmTexts *texts);
// The file's format for a magic under the fast reader (0, 3, 4; -1 below 0x1803).
int frm_fast_format(uint16_t magic);
// The geometry entry of a form type (a type above 9 uses entry 0).
inline int frm_geometry_entry(int form_type) { return form_type >= 0 && form_type <= 9 ? form_type : 0; }
