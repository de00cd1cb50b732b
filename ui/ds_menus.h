// Bar menus, pull-down and pop-up menus, menu and cascade buttons, speed bars and their
// buttons: the requests, the process's bar menu, current menu and current bar, the menu files
// "lib/<name><language>" that build a whole bar menu, and the built-ins.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One line of a menu file that names something: keyword 1 "menu", 2 "popup", 3 "menuitem".
struct DsMenuLine {
  int keyword;
  std::string label;  // its escapes resolved
  int32_t number;
  char mnemonic;  // 0: none
};
// The lines of a menu file's text from the first "menu" line on (comments, empty lines, unknown
// keywords skipped; each line cut to 255 bytes).
std::vector<DsMenuLine> ds_parse_menu_file(const std::string &text);

int32_t ds_create_menu_object(int32_t parent, int32_t cls);
int32_t ds_create_menu_button(int32_t menu, int32_t id, const char *label, const char *mnemonic, int32_t attribute);
int32_t ds_create_cascade_button(int32_t menu, int32_t id, const char *label, int32_t sub_menu,
                                 const char *mnemonic, int32_t attribute);
// The bar menu a menu file builds on the window (0 when unreadable or without a "menu" line).
int32_t ds_load_menu(int32_t window, const char *name);

void ds_menus_install();
