// Reading forms (see frm_read.h): the walk over the form table, one form's loading and the
// built-ins over the shell's files, dictionary and messages.
#include "ui/frm_read.h"

#include <cstdio>
#include <cstring>

namespace {

// Header item kinds: letter, slot, default width.
struct HeaderKind {
  char letter;
  int slot, width;
};
// The slot is the index into the form's items; the width applies to an item that brings none.
constexpr HeaderKind kHeaderKinds[] = {{'C', 0, 30}, {'U', 1, 3}, {'D', 2, 8}, {'S', 3, 60}, {'P', 4, 60}, {'Y', 5, 12}};

}  // namespace

// A letter outside the table leaves the form unchanged, and a second item of the same letter
// overwrites the first.
void frm_add_header_item(const FrmItem &item, frm_form *form) {
  for (const HeaderKind &k : kHeaderKinds) {
    if (k.letter != char(item.kind)) continue;
    frm_header_item &h = form->items[k.slot];
    h.present = 1;
    h.row = uint8_t(item.row);
    h.col = uint8_t(item.col);
    // word3 carries two bytes of colour: 0x0705 gives high 7 and low 5.
    h.colour_high = uint8_t(item.word3 >> 8);
    h.colour_low = uint8_t(item.word3);
    h.width = item.width ? item.width : uint8_t(k.width);
    return;
  }
}

namespace {

// Codes from 128 up are dropped, which keeps the write within 16 bytes and agrees with opt_in_set,
// where they are absent from a given set.
void set_option(frm_form *form, unsigned code) {
  if (code < 128) form->option_set[code / 8] |= uint8_t(1u << (code % 8));
}

}  // namespace

void frm_table_from_list(FrmTable *t, const std::string &list, int forced_type) {
  t->forms.clear();
  // Clearing the list destroyed the forms, so the old current pointer must not survive it.
  t->current = nullptr;
  t->built = true;
  // Entries are 18 characters apart, but only the first 16 are read: 14 of code, a type digit and
  // a map digit. The last entry may therefore lack its final two characters; a shorter remainder
  // is ignored.
  for (size_t at = 0; at + 16 <= list.size(); at += 18) {
    auto f = std::make_unique<frm_form>();
    std::string code = list.substr(at, 14);
    while (!code.empty() && code.back() == ' ') code.pop_back();
    std::snprintf(f->name, sizeof f->name, "f%s", code.c_str());
    char type = list[at + 14], map = list[at + 15];
    // A forced type of 0 or more wins over the list's digit; a character that is no digit counts
    // as 0.
    f->ftype = uint8_t(forced_type >= 0 ? forced_type : type >= '0' && type <= '9' ? type - '0' : 0);
    f->map_flag = map >= '0' && map <= '9' ? uint8_t(map - '0') : 0;
    f->sequence = uint8_t(t->forms.size() + 1);
    t->forms.push_back(std::move(f));
  }
  if (!t->forms.empty()) {
    // A single form gets both flags.
    t->forms.front()->flags |= FRM_FORM_FIRST;
    t->forms.back()->flags |= FRM_FORM_LAST;
  }
}


void frm_build_form(frm_form *form, FrmFile &&file, FrmTable *table, bool fast) {
  // The file's form takes the table's name, type, sequence and flags.
  std::unique_ptr<frm_form> read = std::move(file.form);
  std::memcpy(read->name, form->name, sizeof form->name);
  // Kept aside because the move below replaces form->ftype, while the geometry entry is chosen by
  // the type the table gave.
  uint8_t type = form->ftype;
  read->sequence = form->sequence;
  read->flags = form->flags;
  read->map_flag = form->map_flag;
  read->seqno = form->seqno;
  *form = std::move(*read);
  form->format = file.format;
  form->loaded = 1;
  // In formats 3 and 4 the row and column that came with the file's form stay as they are.
  if (file.format != 3 && file.format != 4) {
    int g = frm_geometry_entry(type);
    form->row = int16_t(file.geometry[g][0]);
    form->col = int16_t(file.geometry[g][1]);
  }
  form->options = std::move(file.options);
  if (file.format == 2) {
    // Each byte of code but the last is an option code. Writing i + 1 < size() also copes with an
    // empty code, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < file.code.size(); i++) set_option(form, uint8_t(file.code[i]));
    for (const frm_option &o : form->options) set_option(form, o.code);
  }
  form->option_codes.clear();
  for (const frm_option &o : form->options) form->option_codes += char(o.code);
  // The items: header items, the choice item and the fields in file order.
  std::vector<frm_field> fields;
  fields.reserve(file.fields.size());
  const bool sections = file.format == 3 || file.format == 4;
  auto take_field = [&](frm_field f) {
    f.inpfld2 = f.inpfld;
    // Values above 1 carry the stop mark on top of the plain value: 3 becomes 1 with
    // FRM_FIELD_STOP, 2 becomes 0 with it. inpfld2 keeps the value as read.
    if (f.inpfld > 1) {
      f.field_flags |= FRM_FIELD_STOP;
      f.inpfld = uint8_t(f.inpfld - 2);
    }
    if (f.element == 0) f.element = 1;
    // The counter belongs to the table, so the numbers run on from one form to the next, while id
    // starts at 1 in each form.
    if (fast) f.uniq = ++table->field_counter;
    f.id = int32_t(fields.size() + 1);
    f.group = 0;
    fields.push_back(std::move(f));
  };
  if (sections) {
    for (frm_field &f : file.fields) take_field(std::move(f));
  } else {
    for (const FrmItem &item : file.items) {
      if (item.kind == 0) {
        // Copied rather than moved, so file.fields stays intact for a later item that names the
        // same field.
        frm_field f = file.fields[size_t(item.field)];
        f.row = uint8_t(item.row);
        f.col = uint8_t(item.col);
        // The choice item becomes attributes of the form and does not join the field list, so it
        // takes no id.
        take_field(f);
      } else if (item.kind == 'x') {
        const frm_field &c = file.fields[size_t(item.field)];
        form->has_choice = true;
        form->choice_row = uint8_t(item.row);
        form->choice_col = uint8_t(item.col);
        form->choice_expr = c.deflt;
        form->choice_value = c.message;
        form->choice_text = c.zoomsession;
        form->choice_dorp = c.dorp;
        form->choice_cf = c.cf;
        form->choice_color = c.color;
        form->choice_maxlen = uint8_t(c.maxlen);
        form->choice_zoomcode = c.zoomcode;
      } else if (file.format == 2) {
        frm_add_header_item(item, form);
      }
    }
  }
  // The links below are raw pointers into this vector, so they are set only once it is complete;
  // adding a field later could move the elements and leave the links dangling.
  form->fields = std::move(fields);
  // The list, the ring of copies and the hash.
  form->field_hash.clear();
  form->field_hash.reserve(form->fields.size());
  frm_field *prev = nullptr;
  for (frm_field &f : form->fields) {
    f.prev_field = prev;
    f.next_field = nullptr;
    if (prev) prev->next_field = &f;
    // Each field starts as a ring of one, pointing to itself.
    f.ring = &f;
    f.ring_deleted = false;
    form->field_hash.emplace(f.name, &f);
    prev = &f;
  }
  if (!form->fields.empty()) {
    form->fields.front().field_flags |= FRM_FIELD_FIRST;
    form->fields.back().field_flags |= FRM_FIELD_LAST;
  }
  form->current = form->fields.empty() ? nullptr : &form->fields.front();
}

// Stops at the first form that fails and returns 0, the same answer as for an empty table; forms
// built before that stay loaded.
int frm_read_forms(FrmTable *t, bool fast, bool fast_names, const FrmServices &services) {
  int count = 0;
  size_t n = t->forms.size();
  for (size_t k = 0; k < n; k++) {
    // The plain reading runs from the last form to the first, so of three forms the last gets
    // seqno 1 and the first gets 3.
    frm_form *form = t->forms[fast ? k : n - 1 - k].get();
    std::string bytes, error, name = std::string("F_FORM:") + form->name;
    bool read = false;
    if (fast && fast_names) {
      char fast_name[40];
      // The name is padded with blanks to 15 characters and followed by 0: "fabc" is asked for
      // with 11 blanks before the 0. When that read fails, the plain name is tried.
      std::snprintf(fast_name, sizeof fast_name, "F_FORM:%-15s0", form->name);
      read = services.read_file(fast_name, &bytes);
    }
    if (!read) read = services.read_file(name, &bytes);
    FrmFile file;
    if (read) {
      std::span<const uint8_t> s(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
      read = frm_read_file(s, fast ? FRM_READ_FAST : FRM_READ_PLAIN, &file, &error);
      // The form's name is inserted before " incorrect": "special x incorrect" becomes "special x
      // of (F_FORM:fabc) incorrect".
      size_t at = error.find(" incorrect");
      if (!read && error.find("special ") == 0 && at != std::string::npos)
        services.report(error.insert(at, " of (" + name + ")"));
      else if (!read && error == "No form section")
        services.report("Error:No form section in formdump '" + name + "'");
      else if (!read)
        services.report("form file '" + name + "': " + error);
    }
    if (!read) {
      char text[128];
      std::snprintf(text, sizeof text, "Can't read form (%s)", form->name);
      services.report(text);
      return 0;
    }
    // frm_build_form takes the form, options and fields out of file but leaves its texts, which
    // show needs next.
    frm_build_form(form, std::move(file), t, fast);
    if (!fast && services.show) services.show(form, file.texts, (form->flags & FRM_FORM_FIRST) != 0);
    for (frm_field &f : form->fields) {
      f.column = services.resolve_field(&f, form, !fast);
      if (f.column) f.dbase = 1;
      // A field for which no column was found gets permission 30.
      f.permission = f.column ? 0 : 30;
      if (f.type == 0) f.type = uint8_t(frm_kind_of_letter(f.type_letter));
      if (form->format == 4) f.orig = 0;
    }
    if (services.finish) services.finish(form);
    form->seqno = uint8_t(++count);
  }
  // The first form in table order becomes current, whichever was read first, and only if no form
  // was current already.
  if (count && !t->current) t->current = t->forms.front().get();
  return count;
}
