// Multi-language values: the consistency check with its numbered statuses and texts, slot
// helpers, and the merge that stores one language's description into a value. The number of
// slots is the number of data languages.
#include <cstring>

#include "base/al_datalang.h"
#include "base/al_mem.h"
#include "base/al_mlv.h"

namespace {

// A status byte of 0xC2, for example, means language 2, always-bit set, still to be checked.
constexpr unsigned char kAlways = 0x40, kCheck = 0x80, kLangMask = 0x3F;

// Grows when needed and is overwritten by the next merge; mlvbuf_result_lang reads it, so its w
// must be that of the last merge.
unsigned char *work_value;  // the last merge result, kept for the process
int work_size;

int Slots() { return al_data_lang_count(); }
// With w = 30 a slot takes 31 bytes, so the status of slot 2 is at 2 * 31 + 30 = 92.
unsigned char &Status(unsigned char *buf, int w, int slot) { return buf[slot * (w + 1) + w]; }
unsigned char Status(const unsigned char *buf, int w, int slot) { return buf[slot * (w + 1) + w]; }

}  // namespace

// Only the part before the first zero byte counts: two spaces, a zero and then letters are still
// empty.
int mlvbuf_desc_empty(const unsigned char *text, int w) {
  if (w < 1) return 1;
  for (int i = 0; i < w && text[i]; ++i)
    if (text[i] != ' ') return 0;
  return 1;
}

// Gives 0 only for text marked "und"; an empty "und" slot and any slot with another indicator
// count as plain.
int mlvbuf_slot_plain(const unsigned char *buf, int w, int slot) {
  const unsigned char *s = buf + slot * (w + 1);
  return (s[w] & kLangMask) == MLV_UND && !mlvbuf_desc_empty(s, w) ? 0 : 1;
}

// Returns the previous indicator. The new status has the always-bit set and the check bit cleared.
int mlvbuf_set_slot_lang(unsigned char *buf, int w, int slot, int language) {
  unsigned char &st = Status(buf, w, slot);
  int old = st & kLangMask;
  st = (unsigned char)((language & kLangMask) | kAlways);
  return old;
}

int mlvbuf_result_lang(int w, int slot) { return work_value ? Status(work_value, w, slot) & kLangMask : -1; }

int mlv_lang_or(int indicator, int other) { return indicator != MLV_UND ? indicator : other; }

// Slots are tested in order and the first broken rule is returned, so a value with several errors
// reports just one.
MLVStatus mlvbuf_has_error(const unsigned char *buf, int w, int und_text_allowed) {
  int n = Slots();
  if (n < 1) return MLV_OK;
  int base = Status(buf, w, 0) & kLangMask;
  int first_und = -1;
  bool ref_empty = false;
  for (int i = 0; i < n; ++i) {
    const unsigned char *desc = buf + i * (w + 1);
    unsigned char st = desc[w];
    int lang = st & kLangMask;
    bool empty = mlvbuf_desc_empty(desc, w);
    bool check = st & kCheck;
    if (!(st & kAlways)) return MLV_BAD_STATUS;
    // With 3 languages the indicators 0 to 2 and 63 are valid, 3 to 62 are not.
    if (lang >= n && lang < MLV_UND) return MLV_BAD_INDICATOR;
    if (lang != i && lang != base) return MLV_FALLBACK_NOT_BASE;
    // An indicator names the slot to compare with. "und" names none, so such slots are compared
    // with the first "und" slot.
    int other = lang;
    if (lang == MLV_UND) {
      if (first_und < 0) first_und = i;
      other = first_und;
    }
    if (other != i &&
        std::strncmp(reinterpret_cast<const char *>(buf + other * (w + 1)), reinterpret_cast<const char *>(desc),
                     size_t(w)) != 0)
      return MLV_SAME_LANG_DIFFERENT_DESC;
    // The check bit is accepted only on a slot holding its own language, and never on slot 0.
    if (check && lang != i) return MLV_FALLBACK_TO_CHECKED;
    if (check && i == 0) return MLV_BASE_CHECKED;
    if (i == 0)
      ref_empty = empty;
    else if (empty != ref_empty)
      return MLV_MIXED_EMPTY;
    if (empty && lang < MLV_UND) return MLV_EMPTY_NOT_UND;
    if (!und_text_allowed && !empty && lang == MLV_UND) return MLV_UND_NOT_EMPTY;
  }
  return MLV_OK;
}

MLVStatus mlvbuf_has_error_und(const unsigned char *buf, int w) { return mlvbuf_has_error(buf, w, 1); }
MLVStatus mlvbuf_has_error_strict(const unsigned char *buf, int w) { return mlvbuf_has_error(buf, w, 0); }

const char *mlv_status_text(int status) {
  // Indexed by MLVStatus, so the order must follow the enum, and the bound below must grow with
  // it.
  static const char *const texts[] = {
      "no error in mlv",
      "every language that falls back, falls back to the same language as the base language",
      "identical language indicators imply identical descriptions",
      "fallback to a language that needs to be checked",
      "base language never needs to be checked",
      "no mix of empty and non-empty descriptions within a record",
      "empty description implies language indicator \"und\"",
      "language indicator \"und\" implies an empty description",
      "the status byte of this mlv value contains an error",
      "the language indicator of this mlv value is not valid",
  };
  return status >= 0 && status <= 9 ? texts[status] : "missing a case label for input argument MLVStatus";
}

// The result is built in the work buffer, so destination may be the same memory as old or
// new_value. On a bad argument or failed allocation it stays untouched.
void mlvbuf_set_language(int w, const unsigned char *old, unsigned char *new_value, unsigned char *destination,
                         int language) {
  int n = Slots();
  int s_len = w + 1;
  if (n < 1 || w < 0 || language < 0 || language >= n) return;
  if (work_size < n * s_len) {
    void *grown = al_realloc(work_value, n * s_len);
    if (!grown) return;
    work_value = static_cast<unsigned char *>(grown);
    work_size = n * s_len;
  }
  unsigned char *work = work_value;
  std::memcpy(work, old, size_t(n * s_len));
  bool changed = false;
  // Text marked "und" takes the language being stored for the duration of the merge.
  if (!mlvbuf_slot_plain(new_value, w, language)) {
    mlvbuf_set_slot_lang(new_value, w, language, language);
    changed = true;
  }
  bool base_ok = language == 0 || mlvbuf_slot_plain(new_value, w, 0);
  for (int i = 0; i < n; ++i) {
    unsigned char *slot = work + i * s_len;
    if (i == language || (i == 0 && base_ok) || mlvbuf_slot_plain(new_value, w, i)) {
      std::memcpy(slot, new_value + i * s_len, size_t(s_len));
      continue;
    }
    // What is left here is "und" text in new_value: the old slot stays, marked for checking if the
    // base is settled or the slot it refers to was plain in new_value.
    int k = mlv_lang_or(Status(old, w, i) & kLangMask, language);
    if (base_ok || (mlvbuf_slot_plain(old, w, i) && k < n && mlvbuf_slot_plain(new_value, w, k)))
      slot[w] |= kCheck;
  }
  int s = mlv_lang_or(Status(work, w, 0) & kLangMask, language);
  for (int i = 0; i < n && s < n; ++i) {
    unsigned char *slot = work + i * s_len;
    // A marked fallback takes the whole base slot, status included, which keeps equal indicators
    // with equal texts. Storing language 0 as "B" over "A" turns a slot 1 that fell back to 0 into
    // "B"; a slot 1 in its own language keeps its text and the mark.
    if ((slot[w] & kCheck) && (slot[w] & kLangMask) != i && i != s) std::memcpy(slot, work + s * s_len, size_t(s_len));
  }
  // Restored before the copy below: when destination is new_value, the merged status must be the
  // one that remains.
  if (changed) Status(new_value, w, language) = MLV_UND | kAlways;
  std::memcpy(destination, work, size_t(n * s_len));
}

void mlvbuf_merge_new(unsigned char *value, unsigned char *new_value, int language, int w) {
  mlvbuf_set_language(w, value, new_value, value, language);
}

void mlvbuf_merge_old(unsigned char *value, const unsigned char *old, int language, int w) {
  mlvbuf_set_language(w, old, value, value, language);
}
