// Character menus: a menu's pages (plain menu dumps of the logical kind F_MENU), the starting
// page, the moves of the highlight between items and pages, the page links, the pages' windows
// and drawing at the display server (texts, items, header items, the looks of their windows),
// and the built-in menu.control over a process's current menu; lang_is_bidi.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/frm_file.h"

struct MnuItem {
  frm_menu_record record;
  int32_t row = 0, col = 0, end_col = 0, width = 0;
};

// A page link: the page, row, column and width of the text that leads there (slots 6 to 16).
struct MnuLink {
  int32_t page = 0, row = 0, col = 0, width = 0;
};

inline constexpr uint8_t MNU_HAS_PREV = 8, MNU_HAS_NEXT = 16, MNU_SHARED = 64;

struct MnuPage {
  std::unique_ptr<frm_form> header;  // description, box and colours, size and position
  std::vector<MnuItem> items;
  std::vector<FrmTextEntry> texts;
  int32_t current = 0;               // index of the current item
  int32_t window = 0;
  std::string name;                  // the menu name and the page number
  int32_t choice_row = 0, choice_col = 0;
  uint8_t flags = 0;
  int32_t number = 0, digits = 1;
  MnuLink links[17] = {};            // slots 6 and 7: "<-" and "->"; 8 to 16: links to other pages
};

struct MnuMenu {
  std::vector<std::unique_ptr<MnuPage>> pages;
  int32_t current = 0;  // index of the current page
  std::string name;     // without its page digit
  bool rtl = false;     // laid out right to left
  int32_t shown = -1;   // the page made current last (drawn in a shared window)
  MnuPage &page() { return *pages[size_t(current)]; }
};

// Reads the pages of a menu (name with its starting page's digit): page n from the logical name
// "%sF_MENU:%s%d" ("{nofdlog}" before the pages after the first); null when no page can be read.
// `forced_type` selects the geometry entry; rtl lays the items out right to left.
std::unique_ptr<MnuMenu> mnu_load(const std::string &name, int forced_type, bool rtl,
                                  const std::function<bool(const std::string &, std::string *)> &read_file);
// The starting page (1-based) of a menu name's last character for a count of pages.
int mnu_start_page(char digit, int pages);
// Commands 1-5, 9-12, 14, 16 and 17 (mode 2) on the menu: the new current page and item.
void mnu_move(MnuMenu *m, int command, int32_t argument = 0);

// The display server's side: the pages' windows (one for pages that share it), each page drawn
// with the inactive look, then the current page made current with the active look.
void mnu_show(MnuMenu *m);
// Makes the menu's current page the one shown (looks, a shared window redrawn, the window to
// the front) and the process's current window.
void mnu_make_current(MnuMenu *m);
// Draws an item: mode 1 with its number, 2 highlighted.
void mnu_draw_item(const MnuMenu &m, const MnuPage &p, const MnuItem &item, int mode);
// Command 15: the item (its number, 0 none) or page link (-1 none) at a 0-based position of a
// page's window.
void mnu_find_position(const MnuPage &p, bool rtl, int32_t column, int32_t row, int32_t *item, int32_t *link);
// The destroy requests of the menu's windows (a shared one once).
void mnu_destroy_windows(const MnuMenu &m);
// The windows of the process's open menus, each once, the oldest menu first.
std::vector<int32_t> mnu_process_windows(int32_t pid);

// 1 when the language (its code) is written right to left, 0 when not, -1 when the languages
// table cannot be read; the answer of the last code asked is kept (a failed read is not).
int lang_is_bidi(const char *language);
// The reader of the languages table's direction flag (a test's own; null: the dictionary's); the
// menus' direction is settled again at the next menu load.
void lang_set_direction_reader(int (*reader)(const char *language));

// Installs menu.control and mb.isbidi.language.
void mnu_install();
