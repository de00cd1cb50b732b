// The reader of sectioned files: the header classes (file header, index-file header, section
// header), the index file's descriptor set, and the reading, linking and checking of sections.
// Every failure is reported on standard error and makes the file unusable.
#include <cstdio>
#include <cstring>

#include "base/strm.h"
#include "text/label_index.h"

namespace {

// Turns the start of a sectioned file into linked headers without loading section data.
// IdxDescriptorSet names the expected sections; SectFileRead reads the file header and the section
// headers and ties each known section to its descriptor and its data offset; SectFileRequire then
// refuses a file that lacks one. The header owns the sections and the descriptors hold plain
// pointers to them, so the descriptors are cleared before a header goes. The header readers return
// the bytes consumed, or -1, which lets SectFileRead skip the rest of a larger header.
bool read_exact(STRM *s, void *buf, int32_t n) { return sread(s, buf, n) == n && !(s->flags & (STRM_EOF | STRM_ERR)); }

uint32_t be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }

struct IdClass {
  const char *id;
  const char *class_name;
};
// The order matters: entry i becomes descriptor i, and SectFileRead puts its section at table[i].
// An id needs exactly four characters, as five bytes are copied with the terminator.
constexpr IdClass IDX_CLASSES[IDX_SECTIONS] = {
    {"vrch", "VRCHeaderSection"},       {"vrcd", "VRCDataSection"},
    {"idxh", "IndexHeaderSection"},     {"idxd", "IndexDataSection"},
    {"lkph", "LookupkeyHeaderSection"}, {"lkpd", "LookupkeyDataSection"},
    {"llbh", "LowLabelheaderSection"},  {"hlbh", "HighLabelheaderSection"},
};

std::unique_ptr<FileHeader> idx_file_header() { return std::make_unique<IdxFileHeader>(); }

bool skip(STRM *s, int64_t n) { return n == 0 || sseek(s, n, 1) >= 0; }

}  // namespace

int FileHeader::read(STRM *s) {
  unsigned char b[5];
  if (!read_exact(s, b, 5)) return -1;
  magic[0] = char(b[0]), magic[1] = char(b[1]), magic[2] = 0;
  header_size = b[2], section_count = b[3], section_header_size = b[4];
  return 5;
}

int IdxFileHeader::read(STRM *s) {
  int n = FileHeader::read(s);
  if (n < 0) return -1;
  // 34 is the 5 bytes of the base header plus 29 of attributes. A file that fails this test is not
  // refused here: with a header size of 33 the return value 5 makes SectFileRead skip 28 bytes,
  // and has_attributes is not set.
  if (std::memcmp(magic, "I0", 2) != 0 || header_size < 34 || section_count < 8 || section_header_size < 14) return n;
  unsigned char b[29];
  if (!read_exact(s, b, 29)) return -1;
  has_attributes = true;
  attr1 = b[0];
  std::memcpy(attr2, b + 1, 4), std::memcpy(attr3, b + 5, 4), std::memcpy(attr4, b + 9, 4);
  std::memcpy(attr5, b + 13, 2), attr5[2] = 0;
  std::memcpy(attr6, b + 15, 2), std::memcpy(attr7, b + 17, 4), std::memcpy(attr8, b + 21, 4);
  std::memcpy(attr9, b + 25, 4), attr9[4] = 0;
  return n + 29;
}

int SectionHeaderRead(SectionHeader *h, STRM *s) {
  unsigned char b[14];
  if (!read_exact(s, b, 14)) return -1;
  std::memcpy(h->id, b, 4);
  h->id[4] = 0;
  h->record_count = be32(b + 4);
  h->record_size = be16(b + 8);
  h->section_size = be32(b + 10);
  return 14;
}

SectDescriptorSet IdxDescriptorSet(STRM *s) {
  SectDescriptorSet set;
  set.file_header_class = idx_file_header;
  set.section_header_read = SectionHeaderRead;
  set.stream = s;
  for (const IdClass &c : IDX_CLASSES) {
    SectionDescriptor d;
    d.class_name = c.class_name;
    std::memcpy(d.id, c.id, 5);
    set.descriptors.push_back(d);
  }
  return set;
}

std::unique_ptr<FileHeader> SectFileRead(SectDescriptorSet &set) {
  STRM *s = set.stream;
  for (SectionDescriptor &d : set.descriptors) d.section = nullptr;
  std::unique_ptr<FileHeader> h = set.file_header_class();
  int consumed = h->read(s);
  if (consumed < 0) return nullptr;
  // The bytes are already consumed, so a size of 4 cannot be met after reading 5.
  if (h->header_size < consumed) {
    std::fprintf(stderr, "unexpected small file header size %d\n", h->header_size);
    return nullptr;
  }
  if (!skip(s, h->header_size - consumed)) return nullptr;
  for (int i = 0; i < h->section_count; i++) {
    auto sh = std::make_unique<SectionHeader>();
    int n = set.section_header_read(sh.get(), s);
    if (n < 0) return nullptr;
    if (h->section_header_size < n) {
      std::fprintf(stderr, "unexpected small section header size %d\n", h->section_header_size);
      return nullptr;
    }
    if (!skip(s, h->section_header_size - n)) return nullptr;
    h->sections.push_back(std::move(sh));
  }
  h->table.assign(set.descriptors.size(), nullptr);
  int64_t data = stell(s);
  int64_t here = data, end = sseek(s, 0, 2);
  if (data < 0 || end < 0 || sseek(s, here, 0) < 0) return nullptr;
  // The sections die with the header on a failed return, so descriptors linked so far must let go
  // of them.
  auto unlink = [&] {
    for (SectionDescriptor &d : set.descriptors) d.section = nullptr;
    return nullptr;
  };
  for (auto &sh : h->sections) {
    // An id without a descriptor leaves this loop unlinked, but its size still moves the offsets
    // of the sections behind it.
    for (size_t i = 0; i < set.descriptors.size(); i++) {
      SectionDescriptor &d = set.descriptors[i];
      if (std::memcmp(d.id, sh->id, 4) != 0) continue;
      if (d.section) {
        std::fprintf(stderr, "Section \"%4s\" (\"%s\") found twice\n", sh->id, d.class_name.c_str());
        return unlink();
      }
      d.section = sh.get();
      sh->descriptor = &d;
      h->table[i] = sh.get();
      break;
    }
    // A section must lie inside the file, and its records inside the section.
    if (data + int64_t(sh->section_size) > end ||
        uint64_t(sh->record_count) * sh->record_size > sh->section_size) {
      std::fprintf(stderr, "Section \"%.4s\" does not fit the file\n", sh->id);
      return unlink();
    }
    // Section headers carry no offset; it is the sum of what lies before. With sizes 34 and 14 and
    // eight sections the first starts at 34 + 8 * 14 = 146, and if it has 20 bytes the next starts
    // at 166.
    sh->offset = uint32_t(data);
    data += sh->section_size;
  }
  return h;
}

bool SectFileRequire(SectDescriptorSet &set, std::unique_ptr<FileHeader> &header) {
  if (!header) {
    set.descriptors.clear();
    return false;
  }
  // Goes from the last descriptor down, so when several sections are missing the message names the
  // last of them in descriptor order.
  for (size_t i = set.descriptors.size(); i-- > 0;) {
    if (header->table[i]) continue;
    std::fprintf(stderr, "Section not found: %s (\"%.4s\")\n", set.descriptors[i].class_name.c_str(),
                 set.descriptors[i].id);
    SectFileFree(set, header);
    return false;
  }
  return true;
}

void SectFileFree(SectDescriptorSet &set, std::unique_ptr<FileHeader> &header) {
  for (SectionDescriptor &d : set.descriptors) d.section = nullptr;
  header.reset();
}
