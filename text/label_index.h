// Label index files: the reader of sectioned files (file header, section headers, the sections a
// descriptor set names), the index session that walks the multi-level hash directory of an index
// file by lookup key, the choice of the label variant that fits, and the reading of the chosen
// texts from the ".lab" files. The bit-stream helpers are shared with the index-file builder.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/al_timing.h"

struct STRM;

// ---- Sectioned files -------------------------------------------------------------------------

struct SectionDescriptor;

struct SectionHeader {
  char id[5] = {};               // 4 characters, terminated here
  uint32_t record_count = 0;
  uint16_t record_size = 0;
  uint32_t section_size = 0;
  uint32_t offset = 0;           // data offset in the file
  SectionDescriptor *descriptor = nullptr;
};

// One expected section: its class name and 4-character id, and the section found in the file.
struct SectionDescriptor {
  std::string class_name;
  char id[5] = {};
  SectionHeader *section = nullptr;
};

struct FileHeader {
  virtual ~FileHeader() = default;
  // Reads the header's fields: the bytes consumed, or -1 at the end of the stream.
  virtual int read(STRM *s);
  std::vector<std::unique_ptr<SectionHeader>> sections;  // file order
  std::vector<SectionHeader *> table;                     // one entry per descriptor
  char magic[3] = {};
  uint8_t header_size = 0, section_count = 0, section_header_size = 0;
};

// The index file's header: the file header and, when present, the 29 attribute bytes kept as
// stored (nothing in the system interprets them).
struct IdxFileHeader : FileHeader {
  int read(STRM *s) override;
  bool has_attributes = false;
  uint8_t attr1 = 0;
  unsigned char attr2[4] = {}, attr3[4] = {}, attr4[4] = {};
  char attr5[3] = {};
  unsigned char attr6[2] = {}, attr7[4] = {}, attr8[4] = {};
  char attr9[5] = {};
};

// Reads one section header: the bytes consumed (14) or -1.
int SectionHeaderRead(SectionHeader *h, STRM *s);

struct SectDescriptorSet {
  std::unique_ptr<FileHeader> (*file_header_class)() = nullptr;
  int (*section_header_read)(SectionHeader *, STRM *) = nullptr;
  std::vector<SectionDescriptor> descriptors;
  STRM *stream = nullptr;
};

// Section indexes of an index file, in descriptor order.
enum IdxSection : int { IDX_VRCH, IDX_VRCD, IDX_IDXH, IDX_IDXD, IDX_LKPH, IDX_LKPD, IDX_LLBH, IDX_HLBH };
inline constexpr int IDX_SECTIONS = 8;
// Bytes of the records the reader uses (a section's record size must reach them).
inline constexpr uint16_t IDX_RECORD_BYTES[IDX_SECTIONS] = {12, 0, 24, 0, 10, 0, 8, 10};

SectDescriptorSet IdxDescriptorSet(STRM *s);
// Reads the header and the section headers and links the sections to the descriptors; none on
// failure (reported on standard error). Sections that reach past the end of the file are refused.
std::unique_ptr<FileHeader> SectFileRead(SectDescriptorSet &set);
// True when every descriptor has its section; otherwise reports the first missing one (from the
// last descriptor down), releases the header and returns false.
bool SectFileRequire(SectDescriptorSet &set, std::unique_ptr<FileHeader> &header);
void SectFileFree(SectDescriptorSet &set, std::unique_ptr<FileHeader> &header);

// ---- Bit streams of lookup keys -------------------------------------------------------------

// Splits a key (symbols 0x40-0x5F, the first the least significant) at `width` bits: the prefix
// as symbols (trailing zero symbols dropped), the rest as a compact part (7 bits a byte, 0x80 on
// the last byte; "\x80" when empty).
void bitstream_split(const char *key, int width, std::string &prefix, std::string &tail);
// Divides a number of symbols by d in place (the quotient loses its leading zero digits); returns
// the remainder.
uint32_t bitstream_divmod(std::string &number, uint32_t d);

// ---- The index session ----------------------------------------------------------------------

struct IdxItem {
  uint32_t slot_offset = 0;
  uint8_t prefix_width = 0;
  uint32_t slot_count = 0;
  uint8_t slot_width = 0;
  uint16_t first_child = 0, child_count = 0;
  uint32_t first_leaf = 0, leaf_count = 0;
  uint16_t high_leaf_count = 0;
};
inline constexpr int IDX_ITEM_SIZE = 24;
void IdxItemDecode(const unsigned char *p, IdxItem &item);

// One label of a request as the index session sees it.
struct LabelEntry {
  int32_t height = 0, length = 0;  // requested room
  int32_t flags = 0;               // label flags
  char *text = nullptr;            // output, `text_length` bytes
  int32_t text_length = 0;
  int32_t *height_out = nullptr, *length_out = nullptr;
};

struct LabelWork {
  int next = -1;  // next work record of the bucket
  uint32_t offset = 0;
  uint16_t size = 0;
  char *text = nullptr;
  int32_t text_length = 0;
  uint8_t line = 0;   // 0 = whole text
  uint8_t lines = 0;  // lines of the variant
  int32_t *length_out = nullptr;
};

struct IdxSession {
  std::string label_dir;
  STRM *stream = nullptr;
  SectDescriptorSet set;
  std::unique_ptr<FileHeader> header;
  IdxItem root;
  std::vector<unsigned char> root_slots;
  // The last key search.
  uint32_t header_first = 0;
  uint8_t header_count = 0;
  bool header_high = false;
  std::vector<LabelWork> work;
  std::vector<int> buckets;  // one head per vrch record
  ~IdxSession();
};

// Reads the index file of the open stream (the session takes it) and the root item.
bool ReadIdxdRootItem(IdxSession &session, STRM *stream);
bool FindLabelHeaderItems(IdxSession &session, const char *key);
bool SelectLabelHeaderItem(IdxSession &session, const LabelEntry &entry);
// Reads every queued text and closes the index stream. On a failure the texts not read yet are
// blank-filled (their length 0), the failure is reported and false comes back.
bool read_labels_from_dump(IdxSession &session);
void CloseIndexSession(IdxSession &session);

// With the shell's -dbgltstime the label steps time themselves as timing samples: one object of
// LabelTimed per step times the step's body and counts its events. The built-ins set the switch
// from the shell's option.
extern bool label_timing;
class LabelTimed {
 public:
  explicit LabelTimed(timing_sample &sample) : s_(label_timing ? &sample : nullptr) {
    if (s_) timing_sample_start(s_);
  }
  ~LabelTimed() {
    if (s_) timing_sample_stop(s_);
  }
  LabelTimed(const LabelTimed &) = delete;
  LabelTimed &operator=(const LabelTimed &) = delete;
  void event() {
    if (s_) s_->events++;
  }

 private:
  timing_sample *s_;
};
