// Character menus: a menu's pages (plain menu dumps of the logical kind F_MENU), the starting
// page, the moves of the highlight between items and pages, the page links, and the built-in
// menu.control over a process's current menu. The pages' drawing (texts, items, header items,
// the looks of their windows) waits for the character windows of the display-server client: the
// window ids stay 0 until then.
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

// Installs menu.control.
void mnu_install();
