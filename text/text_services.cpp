// Installs the text library into the base library's text hooks: the real functions, with small
// adapters where the hook's form differs from the text library's own.
#include "text/text_services.h"

#include "base/services.h"
#include "text/codeweave_binding.h"
#include "text/tss.h"
#include "text/tss_error.h"
#include "text/tss_icu_text.h"
#include "text/tss_locale.h"
#include "text/tss_width.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

void set_mbstore(int mode) { TSSset_store_mode(mode); }
int bound() { return CodeweaveGetState() == 2; }

int tss_to_external(const char *in, int len, char *out, size_t cap, int to_utf8) {
  if (!cap) return -2;
  TssConversionControl c = {len < 0 ? kNone : uint32_t(len), kNone, uint32_t(cap - 1),
                            TssFlagNoTerminator | (len < 0 ? uint32_t(TssFlagNulEndsInput) : 0u), 0, 0, 0};
  int32_t r = to_utf8 ? codeweave.CodeweaveTssToUtf8(in, out, &c) : codeweave.CodeweaveTssToNative(in, out, &c);
  size_t written = r >= 0 ? size_t(r) : c.outputWritten;
  out[written < cap - 1 ? written : cap - 1] = 0;
  return r;
}

// The hook writes no terminator and fills at most `count` slots: the text library's function
// keeps its last slot for the terminator, so the last character is taken here.
int mbstowcs_nb(int count, TssWchar *out, const char *in, int nbytes) {
  if (count <= 0) return 0;
  int n = TSSmbstowcs_nb(nbytes, out, in, count);
  if (n != count - 1) return n;
  int used = 0;
  for (int i = 0; i < n; i++) used += out[i] > 0xFF ? 4 : 1;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(in) + used;
  if (used >= nbytes || !p[0]) return n;
  if (p[0] == TSS_EXT && (used + 4 > nbytes || !p[1] || !p[2] || !p[3])) return n;
  out[n++] = TSSmbs2wc(in + used);
  return n;
}

int wcstombs_n(int count, char *out, const TssWchar *in, int size) { return TSSwcstombs_n(count, in, out, size); }
void strncase(char *text, int nbytes, int flag) { TSSstrncase(text, nbytes, flag); }
void strlower(char *text) { TSSstrlower(text); }
int esc_step(int *state, unsigned char byte, int *count) {
  int own = 0;
  return TSSesc_step(state, count ? count : &own, byte) != 0;
}

int mbswidth(size_t count, int, const char *text) {
  return TSSmbswidth(text, count > 0x7FFFFFFF ? -1 : int(count));
}

}  // namespace

void text_install_services() {
  al_text.mask_percent = TSSmask_percent;
  al_text.read_mbstore = TSSstore_mode;
  al_text.set_mbstore = set_mbstore;
  al_text.initialize = CodeweaveInitialize;
  al_text.bound = bound;
  al_text.tss_to_external = tss_to_external;
  al_text.mbstowcs_nb = mbstowcs_nb;
  al_text.wcstombs_n = wcstombs_n;
  al_text.strncase = strncase;
  al_text.lower_table = TSSlower_table;
  al_text.strlower = strlower;
  al_text.esc_step = esc_step;
  al_text.mbswidth = mbswidth;
  tss_icu_install_text_ops();  // the case and space operations of the UTF-T store mode
}
