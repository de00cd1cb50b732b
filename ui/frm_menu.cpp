// Character menus (see frm_menu.h).
#include "ui/frm_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/al_log.h"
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
  int n = int(m->pages.size());
  for (auto &page : m->pages) {
    MnuPage *p = page.get();
    for (const FrmTextEntry &t : p->texts) {
      std::string s = trimmed(t.text);
      int slot = s == "<-" ? 6 : s == "->" ? 7 : 0;
      if (!slot) continue;
      int target = slot == 6 ? p->number - 1 : p->number + 1;
      p->links[slot] = {target >= 1 && target <= n ? target : 0, t.row, t.col, int32_t(t.text.size())};
    }
  }
  for (auto &pp : m->pages) {
    for (const FrmTextEntry &t : pp->texts) {
      if (!t.attribute) continue;
      std::string s = trimmed(t.text);
      if (s.empty()) continue;
      for (auto &qq : m->pages) {
        if (qq.get() == pp.get()) continue;
        bool within = false;
        for (const FrmTextEntry &u : qq->texts)
          within |= u.attribute != t.attribute && u.text.find(s) != std::string::npos;
        if (!within) continue;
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

int mnu_start_page(char digit, int pages) {
  int n = digit - '0';
  if (n == 0) n = (pages + 1) / 2;
  if (n > pages) n = pages;
  if (n < 1) n = 1;
  return n;
}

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
        item.record = f.menu_items[size_t(it.field)];
        item.row = it.row;
        item.col = it.col;
        item.width = int32_t(item.record.text.size());
        item.end_col = rtl ? item.col - item.width - 3 : item.col + 4;
        if (item.record.number >= 10) page->digits = 2;
        page->items.push_back(item);
      } else if (it.kind == 'x') {
        page->choice_row = it.row;
        page->choice_col = it.col;
      }
    }
    if (page->items.empty()) continue;  // a page without items is not used
    page->texts = std::move(f.texts);
    page->header = std::move(f.form);
    page->number = int32_t(m->pages.size() + 1);
    page->name = (m->name + std::to_string(n)).substr(0, 16);
    m->pages.push_back(std::move(page));
  }
  if (m->pages.empty()) return nullptr;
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
  m->current = mnu_start_page(name.back(), int(m->pages.size())) - 1;
  return m;
}

void mnu_move(MnuMenu *m, int command, int32_t argument) {
  MnuPage &p = m->page();
  int count = int(m->pages.size());
  const MnuItem &cur = p.items[size_t(p.current)];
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
      i = pick(by_col_desc, [&](const MnuItem &x) { return x.row == cur.row && x.col < cur.col; });
      if (i < 0 && m->current > 0) {
        m->current--;
        return;
      }
      if (i < 0) i = pick(by_col_desc, [&](const MnuItem &x) { return x.row == cur.row; });
      break;
    case 2:
      i = pick(by_col, [&](const MnuItem &x) { return x.row == cur.row && x.col > cur.col + cur.width; });
      if (i < 0 && m->current + 1 < count) {
        m->current++;
        return;
      }
      if (i < 0) i = pick(by_col, [&](const MnuItem &x) { return x.row == cur.row; });
      break;
    case 3:
      i = pick(by_row, [&](const MnuItem &x) { return x.col == cur.col && x.row > cur.row; });
      if (i < 0) i = pick(by_row, [&](const MnuItem &x) { return x.col == cur.col; });
      break;
    case 4:
      i = pick(by_row_desc, [&](const MnuItem &x) { return x.col == cur.col && x.row < cur.row; });
      if (i < 0) i = pick(by_row_desc, [&](const MnuItem &x) { return x.col == cur.col; });
      break;
    case 5: i = (p.current + 1) % int(p.items.size()); break;
    case 9: m->current = 0; return;
    case 10: m->current = count - 1; return;
    case 11: m->current = std::min(m->current + 1, count - 1); return;
    case 12: m->current = std::max(m->current - 1, 0); return;
    case 14: m->current = count / 2; return;
    case 16:
      for (int k = 0; k < int(p.items.size()); k++)
        if (p.items[size_t(k)].record.number == argument) i = k;
      break;
    case 17:
      if (argument >= 1 && argument <= count) m->current = argument - 1;
      return;
    default: return;
  }
  if (i >= 0) p.current = i;
}

namespace {

// The menus of each process: the current one last, the ones before it below.
std::map<int32_t, std::vector<std::unique_ptr<MnuMenu>>> menus;

int menu_control(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  int command = get_lval(bi_arg(1));
  auto &stack = menus[cur_proc ? cur_proc->pid : 0];
  if (command >= 6 && command <= 8) {
    static const char *const texts[] = {"mnu_control : not impl MNU_EXECUTE_CHOICE\n",
                                        "mnu_control :not impl MNU_EXECUTE_ZOOM_CHOICE\n",
                                        "mnu_control :not impl MNU_FIND_ITEM\n"};
    vm_message(3, "%s", texts[command - 6]);
    result_lval(-1);
    return BI_DONE;
  }
  if (command == 19) {
    std::string name;
    if (argc >= 2) {
      char buf[129];
      _get_sval(bi_arg(2), buf, sizeof buf, 0);
      name = buf;
    }
    if (name.empty() && cur_proc) name = cur_proc->object_name;
    auto m = mnu_load(name, 0, false, frm_file_reader);
    if (!m) {
      result_lval(-1);
      return BI_DONE;
    }
    if (cur_proc) std::snprintf(cur_proc->object_name, sizeof cur_proc->object_name, "%s", m->name.c_str());
    stack.push_back(std::move(m));
    result_lval(1);
    return BI_DONE;
  }
  if (stack.empty()) {
    result_lval(-1);
    return BI_DONE;
  }
  MnuMenu *m = stack.back().get();
  MnuPage &p = m->page();
  const MnuItem &item = p.items[size_t(p.current)];
  switch (command) {
    case 13: {
      int kind = item.record.kind == 'm' ? 3 : item.record.kind == 'p' ? 1 : item.record.kind == 's' ? 2 : 0;
      if (argc >= 2) put_lval(bi_arg(2), kind);
      if (argc >= 3)
        put_sval(bi_arg(3), kind == 3 ? item.record.text2.c_str() : kind ? item.record.code.c_str() : "", -1);
      if (argc >= 4) put_sval(bi_arg(4), item.record.text.substr(0, 239).c_str(), -1);
      if (argc >= 5) put_sval(bi_arg(5), item.record.descr.c_str(), -1);
      break;
    }
    case 16:
      if (argc < 2) break;
      {
        int32_t n = get_lval(bi_arg(2));
        bool found = false;
        for (const MnuItem &x : p.items) found |= x.record.number == n;
        if (!found) {
          result_lval(-1);
          return BI_DONE;
        }
        mnu_move(m, 16, n);
      }
      break;
    case 17:
      if (argc >= 3 && get_lval(bi_arg(2)) == 2) mnu_move(m, 17, get_lval(bi_arg(3)));
      break;
    case 21:
      stack.pop_back();
      if (stack.empty()) {
        result_lval(-1);
        return BI_DONE;
      }
      if (cur_proc)
        std::snprintf(cur_proc->object_name, sizeof cur_proc->object_name, "%s", stack.back()->page().name.c_str());
      break;
    case 22: result_sval(p.name.c_str(), -1); return BI_DONE;
    case 23:
      if (argc >= 2) put_lval(bi_arg(2), p.choice_col + 1);
      if (argc >= 3) put_lval(bi_arg(3), p.choice_row + 1);
      if (argc >= 4) put_lval(bi_arg(4), p.digits);
      if (argc >= 5) put_lval(bi_arg(5), item.record.number);
      break;
    case 24:
      if (argc >= 2) put_lval(bi_arg(2), m->current + 1);
      if (argc >= 3) put_lval(bi_arg(3), int32_t(m->pages.size()));
      break;
    default: mnu_move(m, command, argc >= 2 ? get_lval(bi_arg(2)) : 0); break;
  }
  result_lval(1);
  return BI_DONE;
}

const bi_row kRows[] = {{"menu.control", menu_control}};

}  // namespace

void mnu_install() {
  bi_install("ui", kRows);
  bi_register_process_release(2, "menus", [](proc_header *p) { menus.erase(p->pid); });
}
