// What a form shows at the display server: its character window with the text block of its file,
// the two looks of the window (box and window colours of the active and the inactive form, the
// mapping of a window that is mapped with activation) and the header items (company, date,
// descriptions, the choice text) drawn into their slots.
#pragma once
#include <cstdint>
#include <vector>

#include "ui/frm_file.h"

// Look modes: bit 1 the active look (else the inactive one), bit 4 every request, even those
// whose two looks are alike.
inline constexpr int FRM_LOOK_ACTIVE = 1, FRM_LOOK_INACTIVE = 2, FRM_LOOK_FORCED = 4;

// Creates the form's window under the process's main window (the size words plus 1, at the
// form's position, colours 7 and fattr.cosa), makes it the process's current window, draws the
// text block into it and gives it the active (mode 5) or inactive (mode 6) look.
void frm_show_form(frm_form *form, const std::vector<FrmTextEntry> &texts, bool activate);
// The text block as PrintString requests (the attribute shifted left by 8).
void frm_draw_texts(int32_t window, const std::vector<FrmTextEntry> &texts);
void frm_set_look(const frm_form *form, int mode);
// The used header slots 0..5 into the window; `description` is the text of the P item (the
// description of the current form or page).
void frm_draw_header_items(const frm_header_item *items, int32_t window, const char *description);
// The text of a header slot as the slot shows it (cut or padded to its width); the choice text's
// slot (5) takes the text's width, and for a left-to-right language its column moves right by
// the difference. False for a slot without a kind.
bool frm_header_text(int slot, frm_header_item *item, const char *description, char *out, size_t size);
