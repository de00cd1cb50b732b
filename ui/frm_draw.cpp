// What a form shows at the display server (see frm_draw.h).
#include "ui/frm_draw.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_date.h"
#include "text/tss_width.h"
#include "ui/ds_requests.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// Strips blanks only, so a tab at either end stays; a text of nothing but blanks gives an empty
// string.
std::string trimmed(const char *t) {
  std::string s = t;
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Width in screen cells, not bytes. A negative answer from TSSmbswidth falls back to the byte
// count.
int text_width(const std::string &s) {
  int w = TSSmbswidth(s.c_str(), int(s.size()));
  return w < 0 ? int(s.size()) : w;
}

}  // namespace

void frm_draw_texts(int32_t window, const std::vector<FrmTextEntry> &texts) {
  for (const FrmTextEntry &t : texts) ds_print_string(window, t.col, t.row, t.text.c_str(), int32_t(t.attribute) << 8);
}

// Without FRM_LOOK_FORCED the box and background requests go out only where the two looks differ,
// since switching between equal looks changes nothing. The mapping does not depend on that bit.
void frm_set_look(const frm_form *form, int mode) {
  bool active = (mode & FRM_LOOK_ACTIVE) != 0, forced = (mode & FRM_LOOK_FORCED) != 0;
  int32_t w = form->window;
  if (form->rbox && (forced || form->cfba != form->cfbn || form->coba != form->cobn)) {
    // Both colours share one byte, which then moves up by 8: coba 2 and cfba 7 give 0x27, sent as
    // 0x2700.
    int32_t colour = active ? (form->coba << 4 | form->cfba) : (form->cobn << 4 | form->cfbn);
    ds_draw_line_char(w, form->tbox, colour << 8);
  }
  if (form->map_flag) {
    if (active) ds_map_window(w);
    else ds_unmap_window(w);
  }
  if (forced || form->cosa != form->cosn) {
    const int32_t background = active ? form->cosa : form->cosn;
    ds_cwindow(w, 6, &background, 1);
  }
}

void frm_show_form(frm_form *form, const std::vector<FrmTextEntry> &texts, bool activate) {
  int32_t parent = cur_proc ? cur_proc->mwindow : 0;
  form->window = ds_create_window(parent, form->rows + 1, form->cols + 1, form->row, form->col, 7, form->cosa);
  if (cur_proc) cur_proc->window = form->window;
  frm_draw_texts(form->window, texts);
  // Forced, because a new window has not been sent its box yet, even when both looks are alike.
  frm_set_look(form, (activate ? FRM_LOOK_ACTIVE : FRM_LOOK_INACTIVE) | FRM_LOOK_FORCED);
  form->loaded = 1;
}

bool frm_header_text(int slot, frm_header_item *item, const char *description, char *out, size_t size) {
  std::string text;
  char buf[256] = "";
  AlHashTable *externs = vm_regs.proc_externs;
  switch (slot) {
    case 0:
      if (externs) get_sval_by_name(externs, "attr.company$", buf, sizeof buf);
      text = buf;
      break;
    case 1: std::snprintf(buf, sizeof buf, "%03d", cur_proc ? cur_proc->company : 0); text = buf; break;
    case 2:
      al_format_date_num("YY:MM:DD", al_today(), buf);
      text = buf;
      break;
    case 3:
      if (externs) get_sval_by_name(externs, "sattr.descr$", buf, sizeof buf);
      text = buf;
      break;
    case 4: text = description ? description : ""; break;
    case 5: {
      text = trimmed("Choice:");
      int width = text_width(text);
      // Sets the choice text flush with the slot's right end: at column 5 with width 10, a text of
      // 7 cells moves to column 8 and the width becomes 7.
      if (!ds_right_to_left() && width < item->width) item->col = uint8_t(item->col + item->width - width);
      item->width = uint8_t(width);
      break;
    }
    default: return false;
  }
  // Read after the switch, because slot 5 has just replaced the width.
  int width = item->width;
  // Cut to the slot's width, then pad with blanks up to it.
  while (!text.empty() && text_width(text) > width) text.pop_back();
  // Measured again, since cutting a character two cells wide can leave the text one cell short.
  int shown = text_width(text);
  if (shown < width) text.append(size_t(width - shown), ' ');
  std::snprintf(out, size, "%s", text.c_str());
  return true;
}

void frm_draw_header_items(const frm_header_item *items, int32_t window, const char *description) {
  for (int slot = 0; slot < 6; slot++) {
    if (!items[slot].present) continue;
    // Works on a copy: slot 5 rewrites column and width, and the caller's item has to keep its
    // own.
    frm_header_item item = items[slot];
    char text[300];
    if (!frm_header_text(slot, &item, description, text, sizeof text)) continue;
    ds_print_string(window, item.col, item.row, text, (item.colour_high << 4 | item.colour_low) << 8);
  }
}
