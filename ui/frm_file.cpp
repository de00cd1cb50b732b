// The form files read from their bytes (see frm_file.h): every length and count checked against
// what the file holds before anything is taken.
#include "ui/frm_file.h"

#include <cstdio>
#include <cstring>

namespace {

// A cursor over the bytes. Each read checks left() first and moves `at` only on success, so `at`
// never passes the end and left() cannot wrap. A failed read stores its reason in *error and
// returns false, which lets callers chain reads with ||.
struct Reader {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  std::string *error;
  bool fail(const std::string &why) {
    *error = why;
    return false;
  }
  size_t left() const { return bytes.size() - at; }
  bool u8(uint8_t *v) {
    if (left() < 1) return fail("the file ends early");
    *v = bytes[at++];
    return true;
  }
  // Numbers are stored high byte first: the bytes 18 03 give 0x1803.
  bool u16(uint16_t *v) {
    if (left() < 2) return fail("the file ends early");
    *v = uint16_t(bytes[at] << 8 | bytes[at + 1]);
    at += 2;
    return true;
  }
  bool u32(uint32_t *v) {
    if (left() < 4) return fail("the file ends early");
    *v = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    at += 4;
    return true;
  }
  // Hands out a view into the file's bytes, not a copy, so it is valid only as long as they are.
  // The overload for strings copies.
  bool block(size_t n, std::span<const uint8_t> *out, const char *what) {
    if (left() < n) return fail(std::string("the ") + what + " runs past the end of the file");
    *out = bytes.subspan(at, n);
    at += n;
    return true;
  }
  bool block(size_t n, std::string *out, const char *what) {
    std::span<const uint8_t> s;
    if (!block(n, &s, what)) return false;
    out->assign(reinterpret_cast<const char *>(s.data()), s.size());
    return true;
  }
};

// Used by both readers. A record joins f->fields only once it is decoded, so the size plus 1 is
// the number of the failing record in the message.
bool decode_field(Reader &r, std::span<const uint8_t> record, FrmLayout layout, FrmFile *f) {
  frm_field field;
  std::string why;
  if (frm_decode_field(record, layout, &field, &f->form->texts, &why) < 0)
    return r.fail("field record " + std::to_string(f->fields.size() + 1) + ": " + why);
  f->fields.push_back(field);
  return true;
}

// The header words, the geometry table, the form record and the blocks of a plain dump or
// fast form 0.
bool read_dump(Reader &r, FrmFile *f) {
  // The order of the reads is the layout of the file. The sizes in words[] have to be known before
  // the form record, code, options and second block can be taken.
  if (!r.u16(&f->rows) || !r.u16(&f->cols)) return false;
  for (uint16_t &w : f->words)
    if (!r.u16(&w)) return false;
  for (auto &g : f->geometry)
    if (!r.u16(&g[0]) || !r.u16(&g[1])) return false;
  std::span<const uint8_t> record;
  if (!r.block(f->words[0], &record, "form record")) return false;
  std::string why;
  if (frm_decode_form(record, f->format == 0 ? FRM_FAST0 : FRM_PLAIN, f->form.get(), &why) < 0)
    return r.fail("form record: " + why);
  if (!r.block(f->words[2], &f->code, "code block") || !r.block(f->words[3], &f->options_block, "options block"))
    return false;
  if (!frm_parse_options({reinterpret_cast<const uint8_t *>(f->options_block.data()), f->options_block.size()},
                         &f->options, &f->form->texts))
    return r.fail("an entry of the options block runs past its end");
  if (f->format == 0 && !r.block(f->words[1], &f->block2, "second block")) return false;
  // The text block has no count: an entry of length 0 ends it. That last entry is four bytes long,
  // without the extra byte that fast form 0 puts before a text.
  for (;;) {
    FrmTextEntry t{};
    uint8_t length;
    if (!r.u8(&t.col) || !r.u8(&t.row) || !r.u8(&t.attribute) || !r.u8(&length)) return false;
    if (length == 0) break;
    if (f->format == 0 && !r.u8(&t.extra)) return false;
    if (!r.block(length, &t.text, "text block")) return false;
    f->texts.push_back(std::move(t));
  }
  size_t fields = 0;
  // Items run to the end of the file, so trailing bytes too few for a header are an error.
  while (r.left() > 0) {
    if (r.left() < 8) return r.fail("an item header runs past the end of the file");
    FrmItem item{};
    uint16_t w4;
    // The results of these four reads can be ignored, because the check above made sure of 8
    // bytes.
    r.u16(&item.row);
    r.u16(&item.col);
    r.u16(&item.word3);
    r.u16(&w4);
    // One word holds both: 0x0A78 is width 10 and kind 0x78, the letter 'x'.
    item.width = uint8_t(w4 >> 8);
    item.kind = uint8_t(w4);
    // Only these two kinds are followed by a record, and word3 is then its length. For a header
    // item no bytes are taken beyond the 8.
    if (item.kind == 0 || item.kind == 'x') {
      if (item.word3 > FRM_MAX_RECORD) return r.fail("a field record is longer than 1024 bytes");
      std::span<const uint8_t> rec;
      if (!r.block(item.word3, &rec, "field record")) return false;
      if (f->menu && item.kind == 0) {
        frm_menu_record m;
        std::string why;
        if (frm_decode_menu_item(rec, &m, &why) < 0)
          return r.fail("menu item " + std::to_string(f->menu_items.size() + 1) + ": " + why);
        item.field = int32_t(f->menu_items.size());
        f->menu_items.push_back(std::move(m));
      } else {
        // Only kind 0 counts against the header's number; the choice item's record takes a place
        // in f->fields without being counted. Fewer fields than announced are accepted.
        if (item.kind == 0 && ++fields > f->words[4]) return r.fail("more fields than the header counts");
        item.field = int32_t(f->fields.size());
        if (!decode_field(r, rec, f->format == 0 ? FRM_FAST0 : FRM_PLAIN, f)) return false;
      }
    }
    f->items.push_back(std::move(item));
  }
  return true;
}

bool read_sections(Reader &r, FrmFile *f) {
  if (!r.u16(&f->section_count) || !r.u16(&f->header_size) || !r.u16(&f->section_word)) return false;
  // Name, two words and a length make 12 bytes; a smaller size would make the subtraction for the
  // filler below wrap to a huge number.
  if (f->header_size < 12) return r.fail("a section header of " + std::to_string(f->header_size) + " bytes");
  // Covers all the headers at once, so the reads inside the loop cannot fail and their results are
  // not looked at.
  if (size_t(f->section_count) * f->header_size > r.left()) return r.fail("the section headers run past the end of the file");
  // Summed in 64 bits: several 32-bit lengths could otherwise wrap to a small total and pass the
  // check below.
  uint64_t total = 0;
  for (int i = 0; i < f->section_count; i++) {
    FrmSection s{};
    std::span<const uint8_t> name;
    r.block(4, &name, "section header");
    std::memcpy(s.name, name.data(), 4);
    r.u16(&s.a);
    r.u16(&s.b);
    r.u32(&s.length);
    r.block(f->header_size - 12u, &s.filler, "section header");
    total += s.length;
    f->sections.push_back(s);
  }
  if (total > r.left()) return r.fail("the sections run past the end of the file");
  const FrmSection *form = nullptr, *flds = nullptr, *doma = nullptr;
  std::span<const uint8_t> form_data, flds_data, doma_data;
  // The pointers kept here stay valid because f->sections no longer grows.
  for (FrmSection &s : f->sections) {
    std::span<const uint8_t> data;
    r.block(s.length, &data, "section");
    // The first section of each name is used. A second one of the same name falls through to the
    // last branch and is kept as plain data.
    if (!form && std::memcmp(s.name, "form", 4) == 0) form = &s, form_data = data;
    else if (!flds && std::memcmp(s.name, "flds", 4) == 0) flds = &s, flds_data = data;
    else if (!doma && std::memcmp(s.name, "doma", 4) == 0) doma = &s, doma_data = data;
    else s.data.assign(reinterpret_cast<const char *>(data.data()), data.size());
  }
  if (!form) return r.fail("No form section");
  if (form_data.size() < 62) return r.fail("the form section is shorter than 62 bytes");
  f->form_prefix.assign(reinterpret_cast<const char *>(form_data.data()), 62);
  std::string why;
  if (frm_decode_form(form_data.subspan(62), FRM_FAST3, f->form.get(), &why) < 0) return r.fail("form record: " + why);
  // The domain entries, in order, for the fields without a domain name.
  std::vector<std::span<const uint8_t>> domains;
  if (doma && doma->a) {
    // A reader of its own over the section's bytes, so that an entry cannot reach into the next
    // section. It shares the error string, which r.fail then overwrites with the clearer reason.
    Reader d{doma_data, 0, r.error};
    for (int i = 0; i < doma->a; i++) {
      uint16_t n;
      std::span<const uint8_t> e;
      if (!d.u16(&n) || !d.block(n, &e, "domain entry")) return r.fail("the domain entries run past their section");
      domains.push_back(e);
    }
  }
  size_t next_domain = 0;
  // A form without a field section is valid and simply has no fields.
  if (!flds) return true;
  Reader d{flds_data, 0, r.error};
  FrmLayout layout = f->format == 3 ? FRM_FAST3 : FRM_FAST4;
  for (int i = 0; i < flds->a; i++) {
    uint16_t n;
    std::span<const uint8_t> rec;
    if (!d.u16(&n)) return r.fail("the field records run past their section");
    if (n > FRM_MAX_RECORD) return r.fail("a field record is longer than 1024 bytes");
    if (!d.block(n, &rec, "field record")) return r.fail("the field records run past their section");
    if (!decode_field(r, rec, layout, f)) return false;
    frm_field &field = f->fields.back();
    uint32_t dom = 0;
    // Fields without a domain name take the domain entries in turn, decoded into the same field.
    // If only fields 1 and 3 of three lack a name, domain_of becomes 1, 0, 2. Running out of
    // entries is an error, entries left over are not.
    if (!field.domain[0] && !domains.empty()) {
      if (next_domain == domains.size()) return r.fail("more fields without a domain name than domain entries");
      if (frm_decode_field(domains[next_domain], f->format == 3 ? FRM_DOMAIN3 : FRM_DOMAIN4, &field,
                           &f->form->texts, &why) < 0)
        return r.fail("domain entry " + std::to_string(next_domain + 1) + ": " + why);
      dom = uint32_t(++next_domain);
    }
    f->domain_of.push_back(dom);
  }
  return true;
}

}  // namespace

// Ranges, not exact values: 0x1803 to 0x1A00 give 0, 0x1A01 to 0x1C00 give 3, and 0x1C01 upwards
// gives 4.
int frm_fast_format(uint16_t magic) {
  if (magic < FRM_MAGIC_PLAIN) return -1;
  if (magic < FRM_MAGIC_FAST3) return 0;
  if (magic < FRM_MAGIC_FAST4) return 3;
  return 4;
}

// An entry is three bytes, four zero-terminated texts and a flag byte, so at least 8 bytes. An
// empty block is valid and adds nothing; after a failure the entries already parsed remain in
// *out.
bool frm_parse_options(std::span<const uint8_t> block, std::vector<frm_option> *out, FrmTexts *texts) {
  size_t at = 0;
  auto text = [&](const char **t) {
    // The search for the zero stops at the end of the block, so an unterminated last text fails
    // instead of being read past the end.
    const void *end = at < block.size() ? std::memchr(block.data() + at, 0, block.size() - at) : nullptr;
    if (!end) return false;
    size_t n = size_t(static_cast<const uint8_t *>(end) - block.data()) - at;
    *t = texts->dup(reinterpret_cast<const char *>(block.data() + at), n);
    at += n + 1;
    return true;
  };
  while (at < block.size()) {
    frm_option o{};
    if (block.size() - at < 3) return false;
    o.code = block[at];
    o.number = block[at + 1];
    o.unused = block[at + 2];
    at += 3;
    if (!text(&o.text) || !text(&o.key_name) || !text(&o.text3) || !text(&o.text4) || at >= block.size()) return false;
    o.flag = block[at++];
    out->push_back(o);
  }
  return true;
}

bool frm_read_file(std::span<const uint8_t> bytes, FrmReader reader, FrmFile *out, std::string *error) {
  // Everything is built in a local record and moved to *out at the very end, which is how a
  // refused file leaves *out untouched.
  FrmFile f;
  Reader r{bytes, 0, error};
  if (!r.u16(&f.magic)) return false;
  if (reader == FRM_READ_FAST) {
    f.format = frm_fast_format(f.magic);
  } else {
    f.menu = reader == FRM_READ_MENU;
    // The plain and menu readers want their exact magic, unlike the ranges of the fast reader.
    f.format = f.magic == (f.menu ? FRM_MAGIC_MENU : FRM_MAGIC_PLAIN) ? 2 : -1;
  }
  if (f.format < 0) {
    char b[64];
    std::snprintf(b, sizeof b, "special %o incorrect", unsigned(f.magic));
    return r.fail(b);
  }
  f.form->format = f.format;
  bool ok = f.format == 3 || f.format == 4 ? read_sections(r, &f) : read_dump(r, &f);
  if (!ok) return false;
  f.form->section_word = f.section_word;
  f.form->rows = int16_t(f.format >= 3 ? f.section_count : f.rows);
  f.form->cols = int16_t(f.format >= 3 ? f.header_size : f.cols);
  // The copied entries point at texts held by the form. The form lives on the heap, so moving f
  // below does not disturb those pointers.
  f.form->options = f.options;
  f.end = r.at;
  *out = std::move(f);
  return true;
}
