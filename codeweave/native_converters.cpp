// Operations of the native converters: byte classes, code-index arithmetic of each code
// page, combining tests of the ISO-8859 families and the folding of the CP932 IBM
// extensions onto the codes they duplicate.
#include "codeweave/native_converters.h"

#include <cstddef>
#include <new>

#include "codeweave/tss_converters.h"

namespace codeweave {

// Translates between the bytes of each code page and code indexes, and builds lookup tables from
// those translations. The converters' own methods do the arithmetic; DescribeHighBytes and
// DescribePairs run them over all high bytes or byte pairs, and the Build methods do this once, on
// first request, and publish the result through an atomic pointer. The code index links
// everything: the converter's maps turn it into a code point, and IndexToNative turns it back into
// bytes. kNoIndex stands for no index, and a native code of 0 for no code.
void DescribeHighBytes(const CDbcs_Converter& c, HighByte out[128]) {
  for (int k = 0; k < 128; ++k) {
    const uint8_t b = uint8_t(0x80 + k);
    HighByte& h = out[k];
    h.kind = c.IsLeadByte(&b)           ? HighByte::LEAD
             : c.IsValidSingleByte(&b) ? HighByte::SINGLE
                                       : HighByte::INVALID;
    h.combining = c.IsCombiningSingleByte(&b);
    h.combiningClass = h.combining ? c.CombiningClassOfSingleByte(&b) : 0;
    h.codeIndex = c.SingleByteIndex(&b);
    h.unicode = c.maps->UnicodeOfCodeIndex(h.codeIndex);
  }
}

// Visits 128 * 256 = 32768 pairs, so out needs a slot for every position that PairCodes::At gives
// for them.
void DescribePairs(const CDbcs_Converter& c, PairCode* out) {
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int trail = 0; trail <= 0xFF; ++trail) {
      const uint8_t pair[2] = {uint8_t(lead), uint8_t(trail)};
      PairCode& e = out[PairCodes::At(pair[0], pair[1])];
      // Written before any test, because Build passes uninitialised memory and each continue below
      // must leave a valid empty entry.
      e = {kNoIndex, kNoIndex};
      if (!c.IsLeadByte(pair) || trail == 0 || !c.IsTrailByte(pair)) continue;
      // Combining pairs keep the empty entry, so the table alone can't tell them from invalid
      // pairs.
      if (c.IsCombiningDoubleByte(pair)) continue;
      uint16_t codeIndex = c.DoubleByteIndex(pair);
      if (codeIndex == kNoIndex) continue;
      e = {codeIndex, c.maps->UnicodeOfCodeIndex(codeIndex)};
    }
  }
}

namespace {

// The tables built on first use, each behind a header that links it to the one built before.
struct BuiltTable {
  BuiltTable* next;
  // The strictest standard alignment lets the bytes after the header hold elements of any ordinary
  // type.
  alignas(std::max_align_t) unsigned char room[];
};

// A list that only grows while the program runs: tables are released together in the destructor,
// so a pointer handed out stays valid until static destruction.
class BuiltTables {
 public:
  // Returns uninitialised memory, or null instead of throwing when none is left.
  void* Allocate(size_t bytes) {
    auto* t = static_cast<BuiltTable*>(::operator new(sizeof(BuiltTable) + bytes, std::nothrow));
    if (!t) return nullptr;
    t->next = last_.load(std::memory_order_relaxed);
    // A failed exchange reloads t->next with the current head, so the loop needs no body and
    // concurrent callers lose no node.
    while (!last_.compare_exchange_weak(t->next, t, std::memory_order_release,
                                        std::memory_order_relaxed)) {
    }
    return t->room;
  }
  ~BuiltTables() {
    for (BuiltTable* t = last_.exchange(nullptr); t;) {
      BuiltTable* next = t->next;
      ::operator delete(t);
      t = next;
    }
  }

 private:
  std::atomic<BuiltTable*> last_{nullptr};
};

BuiltTables builtTables;

}  // namespace

void* AllocateBuiltTable(size_t bytes) { return builtTables.Allocate(bytes); }

const HighByte* HighBytes::Build(const CDbcs_Converter& c) const {
  std::call_once(once_, [&] {
    DescribeHighBytes(c, table_);
    // anyLead_ is set before the release store, so a thread that obtains the table by an acquire
    // load also sees the flag.
    for (const HighByte& h : table_)
      if (h.kind == HighByte::LEAD) anyLead_ = true;
    published_.store(table_, std::memory_order_release);
  });
  return published_.load(std::memory_order_acquire);
}

const PairCode* PairCodes::Build(const CDbcs_Converter& c) const {
  std::call_once(once_, [&] {
    auto* table = static_cast<PairCode*>(AllocateBuiltTable(sizeof(PairCode) * kSize));
    // Returning normally still uses up the once flag: after a failed allocation there is no second
    // attempt, and callers must cope with a null result.
    if (!table) return;
    DescribePairs(c, table);
    published_.store(table, std::memory_order_release);
  });
  return published_.load(std::memory_order_acquire);
}

// A page is the code point's high byte, and each has its own once flag, so only requested pages
// take memory. U+4E2D is slot 0x2D of page 0x4E.
const uint16_t* UnicodeNativeCodes::Build(const CDbcs_Converter& c, uint32_t page) const {
  std::call_once(once_[page], [&] {
    auto* codes = static_cast<uint16_t*>(AllocateBuiltTable(sizeof(uint16_t) * 256));
    if (!codes) return;
    const CharacterTables& tables = Tables();
    for (uint32_t k = 0; k < 256; ++k) {
      uint16_t unified = tables.UnicodeToUnified(page << 8 | k);
      // Runs for unmapped code points too, so IndexToNative must accept kNoIndex and answer 0 for
      // it.
      codes[k] = c.IndexToNative(c.maps->CodeIndexOfUnified(unified));
    }
    published_[page].store(codes, std::memory_order_release);
  });
  return published_[page].load(std::memory_order_acquire);
}

// --- ISO-8859 families -------------------------------------------------------------------

uint16_t CIso8859n_Converter::SingleByteIndex(const uint8_t* c) const {
  return *c >= 0x80 ? uint16_t(*c - 0x80) : kNoIndex;
}

// Only the trail byte counts. It shares the index space of single bytes: trail 0xA9 gives 0x69, as
// the single byte 0xE9 does.
uint16_t CIso8859n_Converter::DoubleByteIndex(const uint8_t* pair) const {
  return pair[1] >= 0x40 && pair[1] <= 0xBF ? uint16_t(pair[1] - 0x40) : kNoIndex;
}

// Binary search that needs the ranges sorted and disjoint, with both ends inclusive.
bool CIso8859n_Converter::IsCombiningIndex(uint16_t codeIndex) const {
  if (!hasCombining || codeIndex == kNoIndex) return false;
  const data::CombiningRange* r = maps->combiningRanges;
  size_t n = maps->combiningRangeCount;
  while (n > 0) {
    const data::CombiningRange& mid = r[n / 2];
    if (mid.high < codeIndex) {
      r += n / 2 + 1;
      n = n - n / 2 - 1;
    } else if (codeIndex >= mid.low) {
      return true;
    } else {
      n = n / 2;
    }
  }
  return false;
}

// Needs the entries sorted by code index; an index that isn't listed has class 0.
uint8_t CIso8859n_Converter::CombiningClassOfIndex(uint16_t codeIndex) const {
  if (!hasCombining) return 0;
  const data::CombiningClass* c = maps->combiningClasses;
  size_t n = maps->combiningClassCount;
  while (n > 0) {
    const data::CombiningClass& mid = c[n / 2];
    if (mid.codeIndex < codeIndex) {
      c += n / 2 + 1;
      n = n - n / 2 - 1;
    } else if (mid.codeIndex == codeIndex) {
      return mid.combiningClass;
    } else {
      n = n / 2;
    }
  }
  return 0;
}

bool CIso8859n_Converter::IsCombiningSingleByte(const uint8_t* c) const {
  return IsCombiningIndex(SingleByteIndex(c));
}
uint8_t CIso8859n_Converter::CombiningClassOfSingleByte(const uint8_t* c) const {
  return CombiningClassOfIndex(SingleByteIndex(c));
}
bool CIso8859n_Converter::IsCombiningDoubleByte(const uint8_t* pair) const {
  return IsCombiningIndex(DoubleByteIndex(pair));
}
uint8_t CIso8859n_Converter::CombiningClassOfDoubleByte(const uint8_t* pair) const {
  return CombiningClassOfIndex(DoubleByteIndex(pair));
}

// Not a full inverse of SingleByteIndex: byte 0x9E has index 30, which yields 0, while index 31
// yields 0x9F. Callers must tell the results 0 and 1 from real bytes.
uint16_t CIso8859n_Converter::IndexToNative(uint16_t codeIndex) const {
  if (codeIndex >= 256) return 0;     // 0xFFFF and anything outside the table
  if (codeIndex >= 128) return 1;     // marker: a character of the non-ISO set
  if (codeIndex <= 30) return 0;      // the bytes 0x80 to 0x9E have no single-byte form
  return uint16_t(codeIndex + 0x80);
}

bool CIso8859n_Converter::IsCompatibleWith(const CDbcs_Converter* other) const {
  return other == this || tssPeer->IsCompatibleWith(other);
}

uint16_t CSingleByteCodePage_Converter::SingleByteIndex(const uint8_t* c) const {
  return *c >= 0x80 ? codePageBytes->byteToIndex[*c - 0x80] : kNoIndex;
}

// Indexes 128 to 255 come back unchanged, where the base class returns its marker 1; only lower
// ones go through the table.
uint16_t CSingleByteCodePage_Converter::IndexToNative(uint16_t codeIndex) const {
  if (codeIndex >= 256) return 0;
  if ((codeIndex & 0xFF) >= 0x80) return codeIndex & 0xFF;
  return codePageBytes->indexToByte[codeIndex];
}

// --- row and cell code pages --------------------------------------------------------------

CRowCell_Converter::CRowCell_Converter(uint8_t leadLow, uint8_t leadHigh, uint8_t trail1Low,
                                       uint8_t trail1High, uint8_t trail2Low,
                                       uint8_t trail2High)
    : leadLow_(leadLow), leadHigh_(leadHigh), t1Low_(trail1Low), t1High_(trail1High),
      t2Low_(trail2Low), t2High_(trail2High) {
  // A second range whose high end lies below its low end counts as empty. Trails 0x40-0x7E and
  // 0xA1-0xFE would give 63 + 94 = 157 cells per row.
  rowLength_ = uint16_t(t1High_ - t1Low_ + 1 + (t2High_ >= t2Low_ ? t2High_ - t2Low_ + 1 : 0));
}

// The second range continues the numbering of the first: with the trails above, 0x7E is 62 and
// 0xA1 is 63.
int CRowCell_Converter::TrailPosition(uint8_t t) const {
  if (t >= t1Low_ && t <= t1High_) return t - t1Low_;
  if (t >= t2Low_ && t <= t2High_) return t1High_ - t1Low_ + 1 + t - t2Low_;
  return -1;
}

uint16_t CRowCell_Converter::DoubleByteIndex(const uint8_t* pair) const {
  int pos = TrailPosition(pair[1]);
  if (!IsLeadByte(pair) || pos < 0) return kNoIndex;
  return uint16_t((pair[0] - leadLow_) * rowLength_ + pos);
}

// Inverse of DoubleByteIndex. With 157 cells and first lead 0xA1, index 220 is row 1, cell 63,
// hence 0xA2A1.
uint16_t CRowCell_Converter::IndexToNative(uint16_t codeIndex) const {
  if (codeIndex >= (leadHigh_ - leadLow_ + 1) * rowLength_) return 0;
  unsigned lead = leadLow_ + codeIndex / rowLength_, r = codeIndex % rowLength_;
  unsigned len1 = t1High_ - t1Low_ + 1;
  unsigned trail = r < len1 ? t1Low_ + r : t2Low_ + (r - len1);
  return uint16_t(lead << 8 | trail);
}

// --- Japanese -----------------------------------------------------------------------------

namespace {
// Index layout shared by the Japanese converters: 0 to 62 are half-width characters, 63 to 8898
// the 94 by 94 grid.
constexpr uint16_t kJapaneseIndexCount = 63 + 94 * 94;
constexpr uint16_t kHalfWidthCount = 63;
}  // namespace

bool CKanjiEuc_Converter::IsTrailByte(const uint8_t* pair) const {
  return pair[1] >= 0xA1 && pair[1] <= (pair[0] == 0x8E ? 0xDF : 0xFE);
}

uint16_t CKanjiEuc_Converter::DoubleByteIndex(const uint8_t* pair) const {
  // The qualified calls keep the EUC byte rules even when a derived class, which passes in a
  // rebuilt EUC pair, has its own.
  if (!CKanjiEuc_Converter::IsLeadByte(pair) || !CKanjiEuc_Converter::IsTrailByte(pair))
    return kNoIndex;
  if (pair[0] == 0x8E) return uint16_t(pair[1] - 0xA1);
  // For example, 0xB0A1 gives 63 + 15 * 94 + 0 = 1473.
  return uint16_t(kHalfWidthCount + (pair[0] - 0xA1) * 94 + (pair[1] - 0xA1));
}

uint8_t CKanjiEuc_Converter::DoubleByteWidth(const uint8_t* pair) const {
  return DoubleByteIndex(pair) < kHalfWidthCount ? 1 : 2;
}

uint16_t CKanjiEuc_Converter::IndexToNative(uint16_t codeIndex) const {
  if (codeIndex < kHalfWidthCount) return uint16_t(0x8E00 | (0xA1 + codeIndex));
  if (codeIndex >= kJapaneseIndexCount) return 0;
  unsigned b = codeIndex - kHalfWidthCount;
  return uint16_t((0xA1 + b / 94) << 8 | (0xA1 + b % 94));
}

// Setting the high bits turns a 7-bit pair into its EUC form: 0x3021 becomes 0xB0A1, index 1473.
uint16_t CKanji_Converter::DoubleByteIndex(const uint8_t* pair) const {
  const uint8_t euc[2] = {uint8_t(pair[0] | 0x80), uint8_t(pair[1] | 0x80)};
  return CKanjiEuc_Converter::DoubleByteIndex(euc);
}

uint16_t CKanji_Converter::IndexToNative(uint16_t codeIndex) const {
  uint16_t euc = CKanjiEuc_Converter::IndexToNative(codeIndex);
  // Half-width characters have no 7-bit pair, so they give 0; a 0 from the EUC method stays 0.
  return (euc >> 8) == 0x8E ? 0 : euc & 0x7F7F;
}

// The first byte is ignored and replaced by 0x8E, so only the half-width part can be reached.
uint16_t CHalfWidthJapanese_Converter::DoubleByteIndex(const uint8_t* pair) const {
  const uint8_t euc[2] = {0x8E, pair[1]};
  return CKanjiEuc_Converter::DoubleByteIndex(euc);
}

uint16_t CHalfWidthJapanese_Converter::IndexToNative(uint16_t codeIndex) const {
  uint16_t euc = CKanjiEuc_Converter::IndexToNative(codeIndex);
  return (euc >> 8) == 0x8E ? euc & 0xFF : 0;
}

bool CShiftJis_Converter::IsLeadByte(const uint8_t* c) const {
  return (*c >= 0x81 && *c <= 0x9F) || (*c >= 0xE0 && *c <= 0xEF);
}

bool CShiftJis_Converter::IsTrailByte(const uint8_t* pair) const {
  return (pair[1] >= 0x40 && pair[1] <= 0x7E) || (pair[1] >= 0x80 && pair[1] <= 0xFC);
}

uint16_t CShiftJis_Converter::SingleByteIndex(const uint8_t* c) const {
  return IsValidSingleByte(c) ? uint16_t(*c - 0xA1) : kNoIndex;
}

uint16_t CShiftJis_Converter::DoubleByteIndex(const uint8_t* pair) const {
  if (!CShiftJis_Converter::IsLeadByte(pair) || !CShiftJis_Converter::IsTrailByte(pair))
    return kNoIndex;
  // Closes the gap between the lead ranges: 0x9F gives 30 and 0xE0 gives 31.
  unsigned p = pair[0] <= 0x9F ? pair[0] - 0x81 : pair[0] - 0xC1;
  // Trail 0x7F is unused, so higher trails move down by one. 0x889F gives 63 + 7 * 188 + 94 =
  // 1473, the index of EUC 0xB0A1.
  return uint16_t(kHalfWidthCount + p * 188 + (pair[1] - 0x40) - (pair[1] >= 0x80));
}

uint16_t CShiftJis_Converter::IndexToNative(uint16_t codeIndex) const {
  if (codeIndex < kHalfWidthCount) return uint16_t(0xA1 + codeIndex);
  if (codeIndex >= kJapaneseIndexCount) return 0;
  unsigned b = codeIndex - kHalfWidthCount, c = b / 188, e = b % 188;
  unsigned lead = c <= 30 ? 0x81 + c : 0xC1 + c;
  // Adding one from cell 63 on steps over 0x7F: cell 62 is 0x7E, cell 63 is 0x80.
  return uint16_t(lead << 8 | (0x40 + e + (e > 62)));
}

bool CCodePage932_Converter::IsLeadByte(const uint8_t* c) const {
  return CShiftJis_Converter::IsLeadByte(c) || (*c >= 0xFA && *c <= 0xFC);
}

uint16_t CCodePage932_Converter::DoubleByteIndex(const uint8_t* pair) const {
  if (pair[0] < 0xFA || pair[0] > 0xFC) return CShiftJis_Converter::DoubleByteIndex(pair);
  if (!IsTrailByte(pair)) return kNoIndex;
  // Continues the Shift JIS cell numbering: lead 0xFA would be row 0xFA - 0xC1 = 57, and 57 * 188
  // = 10716.
  unsigned d = 10716 + (pair[0] - 0xFA) * 188 + (pair[1] - 0x40) - (pair[1] >= 0x80);
  unsigned offset;
  // The tests run in ascending order, each relying on the earlier ones having failed. 0xFA40 gets
  // offset 8634, index 8697, which the Shift JIS IndexToNative writes as 0xEEEF, so the original
  // code isn't restored.
  if (d <= 10725) offset = d - 10716 + 8634;        // 0xFA40-0xFA49 small Roman numerals
  else if (d <= 10735) offset = d - 10716 + 1138;   // 0xFA4A-0xFA53 Roman numerals
  else if (d <= 10739) offset = d - 10716 + 8624;   // 0xFA54-0xFA57
  else if (d == 10740) offset = 1201;               // 0xFA58
  else if (d == 10741) offset = 1193;               // 0xFA59
  else if (d == 10742) offset = 1195;               // 0xFA5A
  else if (d == 10743) offset = 1217;               // 0xFA5B
  else if (d <= 11103) offset = d - 10716 + 8244;   // 0xFA5C-0xFC4B, the last IBM extension
  else return kNoIndex;                             // 0xFC4C on is not a character
  return uint16_t(kHalfWidthCount + offset);
}

}  // namespace codeweave
