// A window layer for the text debugger's tests: it keeps what each window was sent (texts and
// ChangeCWindow sub-commands), answers the command reader from a scripted list of inputs (one
// per call; none left: "waiting for events") and the one-character prompts from a list of
// answers.
#pragma once
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "debugger/tdbg.h"

namespace tdbg_test {

struct Input {
  int kind = 1;             // 1 a command line, 4 a click, 5 a resize, 6 a button
  std::string text;         // the line typed (the prefilled prompt is replaced by it)
  bool enter = false;       // Enter on the prefilled prompt: the old value stands
  int32_t key = 13;
  DsEvent event{};
};

struct Answer {
  std::string text;
  int32_t key = 13;
  DsEvent event{};
};

struct FakeIo {
  int32_t next_id = 100;
  std::map<int32_t, std::string> printed;  // everything printed per window
  std::map<int32_t, std::pair<int32_t, int32_t>> size;  // rows, columns of each character window
  std::deque<Input> inputs;
  std::deque<Answer> answers;
  std::vector<std::string> prompts;  // the old value of each command prompt
  std::vector<std::string> requests;  // "create", "destroy", "raise" ... in order
  int questions = 0;                  // one-character prompts read
  bool waiting = false;               // the reader found no input
  int32_t cmd_text = 0, cmd_input = 0, src_text = 0, main_window = 0, stack_text = 0;
  std::vector<int32_t> cursor_lines;  // the source window's cursor line at each prompt
  void (*on_read)() = nullptr;  // called at each command prompt (the stopped process is current)
};

inline FakeIo &Fake() {
  static FakeIo f;
  return f;
}

inline void Snoop() {
  if (dbg_process_state *d = dbg_state_of(cur_proc)) {
    Fake().cmd_text = d->text.cmd_text;
    Fake().cmd_input = d->text.cmd_input;
    Fake().src_text = d->text.src_text;
    Fake().main_window = d->text.main_window;
    Fake().stack_text = d->text.stack_text;
    Fake().cursor_lines.push_back(d->text.cursor_line);
  }
}

inline const tdbg_io kFakeIo = {
    [](const char *, int32_t, int32_t, int32_t) {
      Fake().requests.push_back("main");
      return Fake().next_id++;
    },
    [](int32_t, int32_t rows, int32_t cols, int32_t, int32_t) {
      int32_t id = Fake().next_id++;
      Fake().size[id] = {rows, cols};
      Fake().requests.push_back("window");
      return id;
    },
    [](int32_t w) { Fake().requests.push_back("destroy " + std::to_string(w)); },
    [](int32_t w, const char *text, int32_t n) { Fake().printed[w].append(text, size_t(n)); },
    [](int32_t w, int sub, const int32_t *v, int n) {
      std::string r = "{" + std::to_string(sub);
      for (int i = 0; i < n; ++i) r += " " + std::to_string(v[i]);
      Fake().printed[w] += r + "}";
    },
    [](int32_t w, int mode, int32_t row, int32_t, int32_t, int32_t) {
      Fake().printed[w] += "{mark " + std::to_string(mode) + " " + std::to_string(row) + "}";
    },
    [](int32_t) {},
    [](int32_t w) { Fake().requests.push_back("raise " + std::to_string(w)); },
    [](int32_t w) { Fake().requests.push_back("unmap " + std::to_string(w)); },
    [](int32_t w, const char *t) { Fake().requests.push_back("title " + std::string(t)); },
    [](int32_t, int32_t field, const char *t) {
      Fake().requests.push_back("status " + std::to_string(field) + " " + t);
    },
    [](int32_t, int32_t, int32_t) {},
    [](int32_t, const char *const *labels, const int32_t *, int count) {
      Fake().requests.push_back("bar " + std::to_string(count) + " " + labels[0]);
    },
    [](int32_t, const char *, int32_t, int32_t, int32_t, const std::string &old, std::string *text, int32_t *key,
       DsEvent *event) {
      Snoop();
      FakeIo &f = Fake();
      if (f.on_read) f.on_read();
      if (f.inputs.empty()) {
        f.waiting = true;
        return 3;
      }
      Input in = f.inputs.front();
      f.inputs.pop_front();
      f.prompts.push_back(old);
      *text = in.enter ? old : in.text;
      *key = in.key;
      *event = in.event;
      if (event->data[0] == -1) event->data[0] = f.src_text;  // the windows' ids as made
      if (event->data[0] == -2) event->data[0] = f.main_window;
      return in.kind;
    },
    [](int32_t w, int32_t row, int32_t col, int32_t, const char *, const char *dflt, std::string *text, DsEvent *event) {
      FakeIo &f = Fake();
      ++f.questions;
      f.printed[w] += "{ask " + std::to_string(row) + " " + std::to_string(col) + "}";
      if (f.answers.empty()) {
        *text = dflt;
        return int32_t(13);
      }
      Answer a = f.answers.front();
      f.answers.pop_front();
      *text = a.text;
      *event = a.event;
      return a.key;
    },
    [](int32_t window, int32_t second, ds_process_group **record) {
      Fake().requests.push_back("group " + std::to_string(window) + " " + std::to_string(second));
      *record = nullptr;
      return int32_t(0x7001);
    },
};

inline Input Line(const std::string &text) {
  Input in;
  in.text = text;
  return in;
}
inline Input Enter() {
  Input in;
  in.enter = true;
  return in;
}

}  // namespace tdbg_test
