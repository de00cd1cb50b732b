// Multi-language values (MlvBuf): one slot of w + 1 bytes per data language, the description
// (w bytes, space padded or ended by a zero byte) and a status byte: bits 0-5 the language
// indicator (63 "und"), bit 6 always set, bit 7 "to be checked". Checks and the merge.
#pragma once

inline constexpr int MLV_UND = 63;

enum MLVStatus : int {
  MLV_OK = 0,
  MLV_FALLBACK_NOT_BASE = 1,
  MLV_SAME_LANG_DIFFERENT_DESC = 2,
  MLV_FALLBACK_TO_CHECKED = 3,
  MLV_BASE_CHECKED = 4,
  MLV_MIXED_EMPTY = 5,
  MLV_EMPTY_NOT_UND = 6,
  MLV_UND_NOT_EMPTY = 7,
  MLV_BAD_STATUS = 8,
  MLV_BAD_INDICATOR = 9,
};

MLVStatus mlvbuf_has_error(const unsigned char *buf, int w, int und_text_allowed);
MLVStatus mlvbuf_has_error_und(const unsigned char *buf, int w);     // und text allowed
MLVStatus mlvbuf_has_error_strict(const unsigned char *buf, int w);  // und text not allowed
const char *mlv_status_text(int status);
int mlvbuf_desc_empty(const unsigned char *text, int w);
int mlvbuf_slot_plain(const unsigned char *buf, int w, int slot);
int mlvbuf_set_slot_lang(unsigned char *buf, int w, int slot, int language);
int mlvbuf_result_lang(int w, int slot);
int mlv_lang_or(int indicator, int other);
// Merges: new's description of `language` (and what it implies) over old, into destination.
void mlvbuf_set_language(int w, const unsigned char *old, unsigned char *new_value, unsigned char *destination,
                         int language);
void mlvbuf_merge_new(unsigned char *value, unsigned char *new_value, int language, int w);
void mlvbuf_merge_old(unsigned char *value, const unsigned char *old, int language, int w);
