// Character menus over pages written by the form writer: the starting page of the name's digit,
// the middle page, the moves between items and pages, shared windows and page links.
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "tools/formasm.h"
#include "ui/frm_menu.h"

namespace {

// A page of two rows: items 1 2 3 in row 2 (columns 2, 20, 40), item 4 in row 4 under item 1.
std::string page(int first, const std::string &extra = "", int tbox = 1) {
  std::string d = "format menu\nsize 10 60\nform fattr.tbox=" + std::to_string(tbox) + "\n";
  for (int i = 0; i < 4; i++) {
    int row = i < 3 ? 2 : 4, col = i < 3 ? 2 + 18 * i + (i == 2 ? 2 : 0) : 2;
    d += "item " + std::to_string(row) + " " + std::to_string(col) + " number=" + std::to_string(first + i) +
         " text=\"item" + std::to_string(first + i) + "\" kind=\"p\" code=\"prog\"\n";
  }
  return d + extra;
}

struct Pages {
  std::map<std::string, std::string> files;
  void add(const std::string &name, const std::string &description) {
    std::string bytes, error;
    ASSERT_TRUE(formasm_translate(description, &bytes, &error)) << error;
    files[name] = bytes;
  }
  std::unique_ptr<MnuMenu> load(const std::string &name) {
    return mnu_load(name, 0, false, [this](const std::string &n, std::string *bytes) {
      auto it = files.find(n);
      if (it == files.end()) return false;
      *bytes = it->second;
      return true;
    });
  }
};

TEST(Menus, StartingAndMiddlePages) {
  Pages p;
  for (int n = 1; n <= 4; n++) p.add((n > 1 ? "{nofdlog}" : "") + std::string("F_MENU:tdmenu") + std::to_string(n), page(1));
  auto m = p.load("tdmenu0");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->pages.size(), 4u);
  EXPECT_EQ(m->current, 1);  // "0" of four pages: the second
  EXPECT_EQ(m->page().name, "tdmenu2");
  mnu_move(m.get(), 14);
  EXPECT_EQ(m->current, 2);  // the middle page: the third of four
  p.files.erase("{nofdlog}F_MENU:tdmenu4");
  m = p.load("tdmenu7");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->current, 2);  // "7" of three pages: the last
  EXPECT_EQ(mnu_start_page('0', 3), 2);
  EXPECT_EQ(mnu_start_page('/', 3), 1);
  EXPECT_FALSE(p.load("nosuch1"));
}

TEST(Menus, MovesBetweenItemsAndPages) {
  Pages p;
  p.add("F_MENU:tdm1", page(1));
  p.add("{nofdlog}F_MENU:tdm2", page(11));
  auto m = p.load("tdm1");
  ASSERT_TRUE(m);
  MnuPage &first = *m->pages[0];
  EXPECT_EQ(first.digits, 1);
  EXPECT_EQ(m->pages[1]->digits, 2);
  EXPECT_EQ(first.flags & (MNU_HAS_PREV | MNU_HAS_NEXT), MNU_HAS_NEXT);
  EXPECT_TRUE(first.flags & MNU_SHARED);
  // 5 walks the items in order and comes back to the first.
  for (int i = 1; i < 4; i++) mnu_move(m.get(), 5);
  EXPECT_EQ(first.current, 3);
  mnu_move(m.get(), 5);
  EXPECT_EQ(first.current, 0);
  // 3 and 4: down and up the column, around at the ends.
  mnu_move(m.get(), 3);
  EXPECT_EQ(first.current, 3);
  mnu_move(m.get(), 3);
  EXPECT_EQ(first.current, 0);
  mnu_move(m.get(), 4);
  EXPECT_EQ(first.current, 3);
  // 2 along the row; on the rightmost of a page with a next page, the next page.
  first.current = 0;
  mnu_move(m.get(), 2);
  EXPECT_EQ(first.current, 1);
  mnu_move(m.get(), 2);
  EXPECT_EQ(first.current, 2);
  mnu_move(m.get(), 2);
  EXPECT_EQ(m->current, 1);
  // On the last page's rightmost item of the row, its leftmost.
  MnuPage &last = *m->pages[1];
  last.current = 2;
  mnu_move(m.get(), 2);
  EXPECT_EQ(m->current, 1);
  EXPECT_EQ(last.current, 0);
  // 1 on the leftmost goes to the previous page; on the first page to the row's rightmost.
  mnu_move(m.get(), 1);
  EXPECT_EQ(m->current, 0);
  first.current = 0;
  mnu_move(m.get(), 1);
  EXPECT_EQ(first.current, 2);
  // 16 by item number, 11, 12, 9, 10 and 17 by page number.
  mnu_move(m.get(), 16, 4);
  EXPECT_EQ(first.current, 3);
  mnu_move(m.get(), 12);
  EXPECT_EQ(m->current, 0);
  mnu_move(m.get(), 11);
  mnu_move(m.get(), 11);
  EXPECT_EQ(m->current, 1);
  mnu_move(m.get(), 9);
  EXPECT_EQ(m->current, 0);
  mnu_move(m.get(), 17, 2);
  EXPECT_EQ(m->current, 1);
  mnu_move(m.get(), 17, 3);
  EXPECT_EQ(m->current, 1);
}

TEST(Menus, SharedWindowsAndLinks) {
  Pages p;
  p.add("F_MENU:tdl1", page(1, "text 50 8 0 \"->\"\ntext 2 8 1 \"Sales\"\n"));
  p.add("{nofdlog}F_MENU:tdl2", page(5, "text 2 8 0 \"<-\"\ntext 2 9 0 \"Sales and orders\"\n", 0));
  auto m = p.load("tdl1");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->pages[0]->flags & MNU_SHARED);  // the last page's box type is not 1
  EXPECT_EQ(m->pages[0]->links[7].page, 2);
  EXPECT_EQ(m->pages[0]->links[7].col, 50);
  EXPECT_EQ(m->pages[1]->links[6].page, 1);
  // "Sales" of page 1 stands within a text of page 2 of another attribute: page 2 links to 1.
  EXPECT_EQ(m->pages[1]->links[8].page, 1);
  EXPECT_EQ(m->pages[1]->links[8].row, 8);
  EXPECT_EQ(m->pages[0]->links[8].page, 0);
}

}  // namespace
