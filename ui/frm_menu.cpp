// Character menus (see frm_menu.h).
#include "ui/frm_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/al_log.h"
#include "base/al_user.h"
#include "base/services.h"
#include "builtins/bi_session_record.h"
#include "dbc/dd.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_layer.h"
#include "text/tss_error.h"
#include "text/tss_width.h"
#include "ui/ds_requests.h"
#include "ui/frm_draw.h"
#include "ui/frm_read.h"
#include "builtins/bi_process_life.h"
#include "ui/frm_builtins.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

std::string trimmed(const std::string &t) {
  size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
}

// The page links: "<-" and "->" of each page, then the texts of a page that stand within a text of
// another page of a different attribute.
void find_links(MnuMenu *m) {
  // Works in two passes: the arrows fill slots 6 and 7, then shared texts fill slots 8 to 16. Both
  // need the full set of pages, so it runs after loading.
  int n = int(m->pages.size());
  for (auto &page : m->pages) {
    MnuPage *p = page.get();
    for (const FrmTextEntry &t : p->texts) {
      std::string s = trimmed(t.text);
      int slot = s == "<-" ? 6 : s == "->" ? 7 : 0;
      if (!slot) continue;
      int target = slot == 6 ? p->number - 1 : p->number + 1;
      // An arrow that leads nowhere keeps its position but gets page 0: "<-" on page 1 is still
      // found by mnu_find_position, which then reports link 0 rather than -1.
      p->links[slot] = {target >= 1 && target <= n ? target : 0, t.row, t.col, int32_t(t.text.size())};
    }
  }
  for (auto &pp : m->pages) {
    for (const FrmTextEntry &t : pp->texts) {
      // Texts with attribute 0 do not name a page to link to.
      if (!t.attribute) continue;
      std::string s = trimmed(t.text);
      if (s.empty()) continue;
      for (auto &qq : m->pages) {
        if (qq.get() == pp.get()) continue;
        bool within = false;
        for (const FrmTextEntry &u : qq->texts)
          within |= u.attribute != t.attribute && u.text.find(s) != std::string::npos;
        if (!within) continue;
        // Takes the first slot without a target page. There are nine of them; further matches on
        // that page are dropped.
        for (int slot = 8; slot <= 16; slot++) {
          if (qq->links[slot].page) continue;
          qq->links[slot] = {pp->number, t.row, t.col, int32_t(t.text.size())};
          break;
        }
      }
    }
  }
}

}  // namespace

// The digit 0 asks for the middle page: 5 pages give 3, 4 pages give 2. Larger digits end at the
// last page, so 7 with 3 pages gives 3. The lower bound comes last, so even a count of 0 gives 1.
int mnu_start_page(char digit, int pages) {
  int n = digit - '0';
  if (n == 0) n = (pages + 1) / 2;
  if (n > pages) n = pages;
  if (n < 1) n = 1;
  return n;
}

// The last character of the name is not part of the menu's name but picks the start page: "mtest2"
// reads mtest1, mtest2 and so on, and opens on page 2. A menu that is returned has at least one
// page, and each page at least one item; mnu_move and the drawing index into them without a check.
std::unique_ptr<MnuMenu> mnu_load(const std::string &name, int forced_type, bool rtl,
                                  const std::function<bool(const std::string &, std::string *)> &read_file) {
  if (name.empty()) return nullptr;
  auto m = std::make_unique<MnuMenu>();
  m->name = name.substr(0, name.size() - 1);
  for (int n = 1; n <= 9; n++) {
    char logical[200];
    std::snprintf(logical, sizeof logical, "%sF_MENU:%s%d", n > 1 ? "{nofdlog}" : "", m->name.c_str(), n);
    std::string bytes, error;
    FrmFile f;
    // The first page that cannot be read or parsed ends the menu, whatever the reason; for page 1
    // that means no menu at all.
    if (!read_file(logical, &bytes) ||
        !frm_read_file({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()}, FRM_READ_MENU, &f, &error))
      break;
    auto page = std::make_unique<MnuPage>();
    int g = frm_geometry_entry(forced_type);
    f.form->row = int16_t(f.geometry[g][0]);
    f.form->col = int16_t(f.geometry[g][1]);
    f.form->rows = int16_t(f.rows);
    f.form->cols = int16_t(f.cols);
    for (const FrmItem &it : f.items) {
      if (it.kind == 0) {
        MnuItem item;
        // The index is in range because frm_read_file set it when it stored this same record.
        item.record = f.menu_items[size_t(it.field)];
        item.row = it.row;
        item.col = it.col;
        int w = TSSmbswidth(item.record.text.c_str(), int(item.record.text.size()));
        item.width = w < 0 ? int32_t(item.record.text.size()) : w;
        // The column where the text starts, with two cells between it and the two-cell number.
        // Left to right with column 10 and width 20, the number stands at 10 and 11 and the text
        // at 14 to 33. Right to left with column 30, the number stands at 29 and 30 and the text
        // at 7 to 26.
        item.end_col = rtl ? item.col - item.width - 3 : item.col + 4;
        if (item.record.number >= 10) page->digits = 2;
        page->items.push_back(item);
      } else if (it.kind == 'x') {
        page->choice_row = it.row;
        page->choice_col = it.col;
      } else {
        frm_add_header_item(it, f.form.get());
      }
    }
    // Skipping moves the numbers but not the names: if file 2 has no items, file 3 becomes page
    // number 2 while its name still ends in 3. The links and m->pages go by the number.
    if (page->items.empty()) continue;  // a page without items is not used
    page->texts = std::move(f.texts);
    // The page takes over the form, so f must not be used for it after this.
    page->header = std::move(f.form);
    page->number = int32_t(m->pages.size() + 1);
    page->name = (m->name + std::to_string(n)).substr(0, 16);
    m->pages.push_back(std::move(page));
  }
  if (m->pages.empty()) return nullptr;
  m->rtl = rtl;
  // Links, and one window when every page has the last page's geometry, box and colours.
  bool shared = m->pages.back()->header->tbox == 1;
  const frm_form &last = *m->pages.back()->header;
  for (size_t i = 0; i < m->pages.size(); i++) {
    MnuPage &p = *m->pages[i];
    if (i > 0) p.flags |= MNU_HAS_PREV;
    if (i + 1 < m->pages.size()) p.flags |= MNU_HAS_NEXT;
    const frm_form &h = *p.header;
    shared &= h.rows == last.rows && h.cols == last.cols && h.row == last.row && h.col == last.col &&
              h.rbox == last.rbox && h.tbox == last.tbox && h.cfba == last.cfba && h.coba == last.coba &&
              h.cosa == last.cosa && h.cfbn == last.cfbn && h.cobn == last.cobn && h.cosn == last.cosn;
  }
  if (shared)
    for (auto &p : m->pages) p->flags |= MNU_SHARED;
  find_links(m.get());
  // m->current counts from 0, while page numbers and the start page count from 1.
  m->current = mnu_start_page(name.back(), int(m->pages.size())) - 1;
  return m;
}

// Changes only the state of the menu and sends nothing to the display server; after_move compares
// old and new and draws. A command changes the page or the current item of the page, not both.
void mnu_move(MnuMenu *m, int command, int32_t argument) {
  MnuPage &p = m->page();
  int count = int(m->pages.size());
  const MnuItem &cur = p.items[size_t(p.current)];
  // Gives the index of the best item that passes the test, or -1 if none does. On a tie the
  // earlier item in the file wins.
  auto pick = [&](auto better, auto candidate) {
    int best = -1;
    for (int i = 0; i < int(p.items.size()); i++)
      if (candidate(p.items[size_t(i)]) && (best < 0 || better(p.items[size_t(i)], p.items[size_t(best)]))) best = i;
    return best;
  };
  auto by_col = [](const MnuItem &a, const MnuItem &b) { return a.col < b.col; };
  auto by_col_desc = [](const MnuItem &a, const MnuItem &b) { return a.col > b.col; };
  auto by_row = [](const MnuItem &a, const MnuItem &b) { return a.row < b.row; };
  auto by_row_desc = [](const MnuItem &a, const MnuItem &b) { return a.row > b.row; };
  int i = -1;
  switch (command) {
    case 1:
      // Nearest item to the left in the same row. Without one, the previous page becomes current;
      // on the first page the choice wraps to the rightmost item of the row.
      i = pick(by_col_desc, [&](const MnuItem &x) { return x.row == cur.row && x.col < cur.col; });
      if (i < 0 && m->current > 0) {
        m->current--;
        return;
      }
      if (i < 0) i = pick(by_col_desc, [&](const MnuItem &x) { return x.row == cur.row; });
      break;
    case 2:
      // The mirror of command 1, but an item must start beyond the current column plus text width
      // to count as being to the right. On the last page it wraps to the leftmost item of the row.
      i = pick(by_col, [&](const MnuItem &x) { return x.row == cur.row && x.col > cur.col + cur.width; });
      if (i < 0 && m->current + 1 < count) {
        m->current++;
        return;
      }
      if (i < 0) i = pick(by_col, [&](const MnuItem &x) { return x.row == cur.row; });
      break;
    case 3:
      // Up and down look only at items in exactly the same column and wrap within the page; they
      // do not turn pages.
      i = pick(by_row, [&](const MnuItem &x) { return x.col == cur.col && x.row > cur.row; });
      if (i < 0) i = pick(by_row, [&](const MnuItem &x) { return x.col == cur.col; });
      break;
    case 4:
      i = pick(by_row_desc, [&](const MnuItem &x) { return x.col == cur.col && x.row < cur.row; });
      if (i < 0) i = pick(by_row_desc, [&](const MnuItem &x) { return x.col == cur.col; });
      break;
    // Steps through the items in file order, from the last back to the first.
    case 5: i = (p.current + 1) % int(p.items.size()); break;
    case 9: m->current = 0; return;
    case 10: m->current = count - 1; return;
    case 11: m->current = std::min(m->current + 1, count - 1); return;
    case 12: m->current = std::max(m->current - 1, 0); return;
    // An index from 0: with 5 pages this is page 3.
    case 14: m->current = count / 2; return;
    case 16:
      // The loop does not stop at a match, so of several items with this number the last one is
      // taken. Without a match i stays -1 and the current item is kept.
      for (int k = 0; k < int(p.items.size()); k++)
        if (p.items[size_t(k)].record.number == argument) i = k;
      break;
    case 17:
      if (argument >= 1 && argument <= count) m->current = argument - 1;
      return;
    default: return;
  }
  // Each page has its own current item, so turning away and back finds the choice as it was left.
  if (i >= 0) p.current = i;
}

// ---- at the display server ---------------------------------------------------------------

void mnu_draw_item(const MnuMenu &m, const MnuPage &p, const MnuItem &item, int mode) {
  uint8_t first = item.record.colour1, second = item.record.colour2;
  // Highlighting flips bit 4 of the first colour: colour1 7 becomes 3, and with colour2 0 the
  // attribute goes from 0x700 to 0x300.
  if (mode & 2) first ^= 4;
  int32_t attribute = (second * 16 + first) * 256;
  if (mode & 1) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d", item.record.number);
    int32_t plain = (second * 16 + (item.record.colour1 & ~4)) * 256;
    ds_print_string(p.window, m.rtl ? item.col - 1 : item.col, item.row, number, plain);
  }
  ds_print_string(p.window, item.end_col, item.row, item.record.text.c_str(), attribute);
}

namespace {

// The page's texts, items (the current one highlighted) and header items.
void draw_page(const MnuMenu &m, const MnuPage &p) {
  frm_draw_texts(p.window, p.texts);
  for (const MnuItem &item : p.items) mnu_draw_item(m, p, item, 1);
  // Drawn after the normal items, so that the highlighted text ends on top.
  if (!p.items.empty()) mnu_draw_item(m, p, p.items[size_t(p.current)], 2);
  frm_draw_header_items(p.header->items, p.window, p.header->descr);
}

// Needed before a page is drawn into a shared window, since drawing covers only the cells of its
// own texts and the rest of the previous page would stay visible.
void clear_window(const MnuPage &p) {
  const int32_t area[] = {0, 0, p.header->rows + 1, p.header->cols + 1};
  ds_cwindow(p.window, 2, area, 4);
}

}  // namespace

// Pages flagged MNU_SHARED get a single window in which they replace each other; otherwise each
// page has its own. Windows come first, because every draw call below goes through p.window or
// header->window.
void mnu_show(MnuMenu *m) {
  bool shared = m->pages.front()->flags & MNU_SHARED;
  int32_t parent = cur_proc ? cur_proc->mwindow : 0, window = 0;
  for (auto &page : m->pages) {
    MnuPage &p = *page;
    const frm_form &h = *p.header;
    if (!shared || !window) window = ds_create_window(parent, h.rows + 1, h.cols + 1, h.row, h.col, 7, h.cosa);
    p.window = window;
    // frm_set_look knows only the form, so the form has to carry the window too.
    p.header->window = window;
  }
  for (auto &page : m->pages) {
    if (shared && page.get() != m->pages.front().get()) clear_window(*page);  // over the page before
    draw_page(*m, *page);
    frm_set_look(page->header.get(), FRM_LOOK_INACTIVE);
  }
  // After the loop a shared window holds the last page, so that is what is shown. With separate
  // windows no page has the active look yet, hence -1.
  m->shown = shared ? int32_t(m->pages.size()) - 1 : -1;
  MnuPage &p = m->page();
  // A shared window has to be redrawn unless the start page happens to be the last one.
  if (shared && m->shown != m->current) {
    clear_window(p);
    draw_page(*m, p);
  }
  frm_set_look(p.header.get(), shared ? FRM_LOOK_ACTIVE | FRM_LOOK_FORCED : FRM_LOOK_ACTIVE);
  m->shown = m->current;
  if (cur_proc) cur_proc->window = p.window;
}

// m->shown is the page the display has, m->current the page it should have. If they are equal only
// the process's window is set; a caller that needs the page put up again sets shown to -1 first.
void mnu_make_current(MnuMenu *m) {
  MnuPage &p = m->page();
  if (m->shown != m->current) {
    bool shared = p.flags & MNU_SHARED;
    // The old page gives up its active look before the new one takes it. The test for 0 matters
    // because shown is -1 when no page has that look.
    if (m->shown >= 0 && !shared) frm_set_look(m->pages[size_t(m->shown)]->header.get(), FRM_LOOK_INACTIVE);
    if (shared) {
      clear_window(p);
      draw_page(*m, p);
    } else {
      frm_set_look(p.header.get(), FRM_LOOK_ACTIVE);
      ds_raise_window(p.window);
    }
    m->shown = m->current;
  }
  if (cur_proc) cur_proc->window = p.window;
}

// Columns and rows count from 0. Items are asked before links, and at most one of the two outputs
// is set. Link -1 means nothing was hit, 0 a link without a target page.
void mnu_find_position(const MnuPage &p, bool rtl, int32_t column, int32_t row, int32_t *item, int32_t *link) {
  *item = 0;
  *link = -1;
  for (const MnuItem &it : p.items) {
    if (it.row != row) continue;
    // The number and the text: right of the number, or (right to left) left of it.
    int32_t from = rtl ? it.end_col : it.col, to = rtl ? it.col + 1 : it.end_col + it.width - 1;
    if (column >= from && column <= to) {
      *item = it.record.number;
      return;
    }
  }
  for (int slot = 6; slot <= 16; slot++) {
    const MnuLink &l = p.links[slot];
    // Width 0 marks a slot that was not filled.
    if (!l.width || l.row != row || column < l.col || column >= l.col + l.width) continue;
    *link = l.page;
    return;
  }
}

void mnu_destroy_windows(const MnuMenu &m) {
  int32_t last = 0;
  for (const auto &p : m.pages) {
    // Pages that share a window follow one another in the list, so comparing with the previous one
    // is enough to destroy it only once.
    if (p->window && p->window != last) ds_destroy_window(p->window);
    last = p->window;
  }
}

// ---- the direction of a language --------------------------------------------------------

namespace {

// The languages table: its key 1 is the language code, the column "bidi" the direction flag
// (1 right to left).
constexpr const char *kLanguages = "ttaad110";
constexpr const char *kDirection = "ttaad110.bidi";

// Answers 1 or 0 when the table could be asked, where an unknown language counts as 0, and -1 when
// the dictionary, the session or the table was not available.
int read_direction(const char *language) {
  dd_table *t = get_dd_table(kLanguages);
  dd_key *k = t ? get_dd_key(t, 1) : nullptr;
  const dd_column *flag = t ? get_dd_column(kDirection) : nullptr;
  if (!k || !k->parts || !k->parts[0] || !flag) return -1;
  int32_t session = vdb_start_session("vshell(bidi)");
  if (!session) return -1;
  vdb_table *h = nullptr;
  int answer = -1;
  if (vdb_open(nullptr, &h, kLanguages, 0, 0, session) == 0 && h) {
    if (unsigned char *row = vdb_row_buffer(h, 0)) {
      const dd_column *code = k->parts[0];
      // Blanks first, then the code, cut to the column's size: the rest of the column must not
      // keep old bytes, or the search for the equal key would miss.
      std::memset(row + code->offset, ' ', code->size);
      std::memcpy(row + code->offset, language, std::min<size_t>(std::strlen(language), code->size));
      answer = 0;
      // The row buffer is asked for again, since the action may have put the row elsewhere.
      if (vdb_row_action(h, 0, 0, DB_EQ) == 0 && (row = vdb_row_buffer(h, 0))) {
        int32_t v = 0;
        // The flag is read by its column size; two bytes are taken low byte first. A size of 3
        // leaves the value 0, which means left to right.
        if (flag->size == 1) v = row[flag->offset];
        else if (flag->size == 2) v = int16_t(row[flag->offset] | row[flag->offset + 1] << 8);
        else if (flag->size >= 4) std::memcpy(&v, row + flag->offset, 4);
        answer = v == 1 ? 1 : 0;
      }
    }
    // The table is closed before its session ends, and every way out after the session has started
    // passes through here.
    vdb_close(h);
  }
  vdb_end_session(session);
  return answer;
}

// A pointer, so that lang_set_direction_reader can put another source in place of the table.
int (*direction_reader)(const char *) = read_direction;
// The direction of every menu, settled at the first load of the shell (-1 not yet).
int menu_direction = -1;
// One remembered answer, valid only while `asked` is true; asking for two languages in turn goes
// to the reader each time.
std::string last_language;
int last_answer = 0;
bool asked = false;

}  // namespace

// Null brings back the table reader. Both remembered answers are dropped, so that the next
// question reaches the new reader.
void lang_set_direction_reader(int (*reader)(const char *language)) {
  direction_reader = reader ? reader : read_direction;
  asked = false;
  menu_direction = -1;
}

int lang_is_bidi(const char *language) {
  if (asked && last_language == language) return last_answer;
  int answer = direction_reader(language);
  if (answer < 0) {
    // Not kept: the table may be readable at the next question.
    tss_error("lang_is_bidi", TSS_ERROR, 53, int(vdb_errno));
    asked = false;
    return answer;
  }
  last_answer = answer;
  last_language = language;
  asked = true;
  return answer;
}

namespace {

// The menus of each process: the current one last, the ones before it below.
std::map<int32_t, std::vector<std::unique_ptr<MnuMenu>>> menus;

}  // namespace

std::vector<int32_t> mnu_process_windows(int32_t pid) {
  std::vector<int32_t> out;
  // Uses find rather than the index operator, which would create an entry for an unknown process.
  auto it = menus.find(pid);
  if (it == menus.end()) return out;
  for (const auto &m : it->second)
    for (const auto &p : m->pages)
      if (p->window && std::find(out.begin(), out.end(), p->window) == out.end()) out.push_back(p->window);
  return out;
}

namespace {

// The highlight step after a command: a new page made current, or on the same page the old item
// drawn normal and the new one highlighted.
void after_move(MnuMenu *m, int32_t old_page, int32_t old_item) {
  // old_item is an index into the old page and means nothing on another one, so a page change goes
  // through mnu_make_current alone.
  if (m->current != old_page) {
    mnu_make_current(m);
    return;
  }
  MnuPage &p = m->page();
  if (p.current == old_item) return;
  // Mode 1 puts the old text back in its normal colours; mode 2 then changes only the text of the
  // new item.
  mnu_draw_item(*m, p, p.items[size_t(old_item)], 1);
  mnu_draw_item(*m, p, p.items[size_t(p.current)], 2);
}

// Command 15: the item or page link at a window position, the menus before the current one
// asked in turn.
void find_at_position(std::vector<std::unique_ptr<MnuMenu>> &stack, int argc) {
  // Arguments 2 to 4 give the window, column and row, counted from 1 and brought to 0 here; a
  // missing one becomes 0 for the window or -1 for a position. Arguments 5 to 8 receive the item
  // number, window, level and link, as far as the caller passed them.
  int32_t window = argc >= 2 ? get_lval(bi_arg(2)) : 0, column = argc >= 3 ? get_lval(bi_arg(3)) - 1 : -1,
          row = argc >= 4 ? get_lval(bi_arg(4)) - 1 : -1;
  int32_t item = 0, found = -1, level = 0, link = -1;
  // Goes from the current menu downwards and stops at the first one that owns the window, even if
  // no item or link lies at the position. Level 0 is the current menu, 1 the one before it.
  for (size_t k = stack.size(); k-- > 0 && found < 0;) {
    const MnuMenu &m = *stack[k];
    const MnuPage *page = nullptr;
    // The current page is asked first, because with a shared window every page matches and only
    // the current one is visible.
    if (m.pages[size_t(m.current)]->window == window) page = m.pages[size_t(m.current)].get();
    for (size_t i = 0; !page && i < m.pages.size(); i++)
      if (m.pages[i]->window == window) page = m.pages[i].get();
    if (!page) continue;
    found = window;
    level = int32_t(stack.size() - 1 - k);
    mnu_find_position(*page, m.rtl, column, row, &item, &link);
  }
  if (argc >= 5) put_lval(bi_arg(5), item);
  if (argc >= 6) put_lval(bi_arg(6), found);
  if (argc >= 7) put_lval(bi_arg(7), found < 0 ? 0 : level);
  if (argc >= 8) put_lval(bi_arg(8), link);
}

int menu_control(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  int command = get_lval(bi_arg(1));
  // Indexing creates an empty stack for a process that has none; without a process the key is 0.
  auto &stack = menus[cur_proc ? cur_proc->pid : 0];
  if (command >= 6 && command <= 8) {
    static const char *const texts[] = {"mnu_control : not impl MNU_EXECUTE_CHOICE\n",
                                        "mnu_control :not impl MNU_EXECUTE_ZOOM_CHOICE\n",
                                        "mnu_control :not impl MNU_FIND_ITEM\n"};
    vm_message(3, "%s", texts[command - 6]);
    result_lval(-1);
    return BI_DONE;
  }
  // Handled before the test for an empty stack, since this is the command that puts the first menu
  // there.
  if (command == 19) {
    std::string name;
    if (argc >= 2) {
      char buf[129];
      _get_sval(bi_arg(2), buf, sizeof buf, 0);
      name = buf;
    }
    if (name.empty() && cur_proc) name = cur_proc->object_name;
    // Settled once for all menus and processes. An unreadable table is stored as 0 too, so later
    // loads do not ask again until lang_set_direction_reader resets it.
    if (menu_direction < 0) {
      char language[2] = {al_user_language(), 0};
      menu_direction = lang_is_bidi(language) == 1 ? 1 : 0;
    }
    int forced = frm_forced_type(cur_proc);
    auto m = mnu_load(name, forced < 0 ? 0 : forced, menu_direction == 1, frm_file_reader);
    if (!m) {
      result_lval(-1);
      return BI_DONE;
    }
    // Only after the new menu has loaded, so that a failed load leaves the old one as it was. With
    // a shared window the old menu keeps its look.
    if (!stack.empty() && stack.back()->shown >= 0 && !(stack.back()->page().flags & MNU_SHARED))
      frm_set_look(stack.back()->page().header.get(), FRM_LOOK_INACTIVE);
    mnu_show(m.get());
    if (cur_proc) {
      std::snprintf(cur_proc->object_name, sizeof cur_proc->object_name, "%s", m->name.c_str());
      std::string code = m->name;
      while (!code.empty() && code.back() == ' ') code.pop_back();
      std::snprintf(cur_proc->session, sizeof cur_proc->session, "%s", code.c_str());
    }
    stack.push_back(std::move(m));
    result_lval(1);
    return BI_DONE;
  }
  if (stack.empty()) {
    result_lval(-1);
    return BI_DONE;
  }
  // p and item refer to the page that was current before the command, also after mnu_move has
  // changed m->current. The two old values are kept for after_move.
  MnuMenu *m = stack.back().get();
  MnuPage &p = m->page();
  const MnuItem &item = p.items[size_t(p.current)];
  const int32_t old_page = m->current, old_item = p.current;
  switch (command) {
    case 13: {
      int kind = item.record.kind == 'm' ? 3 : item.record.kind == 'p' ? 1 : item.record.kind == 's' ? 2 : 0;
      if (argc >= 2) put_lval(bi_arg(2), kind);
      // Argument 3 depends on the kind: text2 for kind 3, the code for 1 and 2, an empty string
      // for 0.
      if (argc >= 3)
        put_sval(bi_arg(3), kind == 3 ? item.record.text2.c_str() : kind ? item.record.code.c_str() : "", -1);
      if (argc >= 4) put_sval(bi_arg(4), item.record.text.substr(0, 239).c_str(), -1);
      if (argc >= 5) put_sval(bi_arg(5), item.record.descr.c_str(), -1);
      // Set on the process even when the caller passed no output arguments.
      frm_set_forced_type(cur_proc, item.record.ftype);
      break;
    }
    case 15: find_at_position(stack, argc); break;
    case 16:
      if (argc < 2) break;
      {
        int32_t n = get_lval(bi_arg(2));
        bool found = false;
        // Looked up beforehand because mnu_move ignores an unknown number silently, while the
        // caller is to get -1.
        for (const MnuItem &x : p.items) found |= x.record.number == n;
        if (!found) {
          result_lval(-1);
          return BI_DONE;
        }
        mnu_move(m, 16, n);
      }
      break;
    case 17:
      // Argument 2 says what argument 3 is: 2 for a page number from 1, 1 for a window. An unknown
      // page or window leaves the current page unchanged, and the result is still 1.
      if (argc >= 3 && get_lval(bi_arg(2)) == 2) mnu_move(m, 17, get_lval(bi_arg(3)));
      if (argc >= 3 && get_lval(bi_arg(2)) == 1) {
        int32_t window = get_lval(bi_arg(3));
        for (size_t i = 0; i < m->pages.size(); i++)
          if (m->pages[i]->window == window) {
            m->current = int32_t(i);
            break;
          }
      }
      break;
    case 20: frm_draw_header_items(p.header->items, p.window, p.header->descr); break;
    case 21: {
      // The windows go first, since popping frees the menu that knows them. From then on m, p and
      // item are dangling, so this case returns without reaching after_move.
      mnu_destroy_windows(*m);
      stack.pop_back();
      bool none = stack.empty();
      if (cur_proc) {
        if (!none) {
          MnuMenu *before = stack.back().get();
          std::snprintf(cur_proc->object_name, sizeof cur_proc->object_name, "%s", before->page().name.c_str());
          // Makes mnu_make_current put the page up again although its number has not changed.
          before->shown = -1;
          mnu_make_current(before);
        }
        // Status field 1 (index 0): the object name of a menu ("m..."), else the program's name.
        if (cur_proc->mwindow)
          ds_set_status_field(cur_proc->mwindow, 0,
                              cur_proc->object_name[0] == 'm' ? cur_proc->object_name : cur_proc->program);
      }
      // -1 tells the caller that the last menu is gone.
      result_lval(none ? -1 : 1);
      return BI_DONE;
    }
    // Returns at once, as the result_lval below would replace the name.
    case 22: result_sval(p.name.c_str(), -1); return BI_DONE;
    case 23:
      // Positions go out counted from 1, the reverse of what find_at_position does with its input.
      if (argc >= 2) put_lval(bi_arg(2), p.choice_col + 1);
      if (argc >= 3) put_lval(bi_arg(3), p.choice_row + 1);
      if (argc >= 4) put_lval(bi_arg(4), p.digits);
      if (argc >= 5) put_lval(bi_arg(5), item.record.number);
      break;
    case 24:
      if (argc >= 2) put_lval(bi_arg(2), m->current + 1);
      if (argc >= 3) put_lval(bi_arg(3), int32_t(m->pages.size()));
      break;
    // The remaining numbers are passed on as they are; one that mnu_move does not know changes
    // nothing and still answers 1.
    default: mnu_move(m, command, argc >= 2 ? get_lval(bi_arg(2)) : 0); break;
  }
  after_move(m, old_page, old_item);
  result_lval(1);
  return BI_DONE;
}

// mb.isbidi.language(language): 1 when the language's texts run right to left, else 0 (a
// languages table that cannot be read is reported by lang_is_bidi and answers 0).
int mb_isbidi_language(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  char language[64];
  // A language that cannot be read as a string is asked for as an empty one.
  if (_get_sval(bi_arg(1), language, sizeof language, 0) < 0) language[0] = 0;
  result_lval(lang_is_bidi(language) == 1 ? 1 : 0);
  return BI_DONE;
}

const bi_row kRows[] = {{"menu.control", menu_control}, {"mb.isbidi.language", mb_isbidi_language}};

}  // namespace

void mnu_install() {
  bi_install("ui", kRows);
  // Frees all menus of a process when it is released; for a process without menus the erase does
  // nothing.
  bi_register_process_release(2, "menus", [](proc_header *p) { menus.erase(p->pid); });
}
