// The scripted answers and the call journal of the setup programs' fakes (the framework's test
// program dbadmtest, the fakes of the vendor layers): a script is a text of sections "[name]"
// whose lines are words (blank-separated; "..." with \" \\ \n \t escapes; a lone - is none), and
// a journal lists every call a fake saw with its arguments and its answer, one line each.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace script_fake {

// One word of a script line: its text, or none for a lone "-".
using Word = std::optional<std::string>;
using Line = std::vector<Word>;

// The words of a line: false with the reason when a quote is not closed.
inline bool Split(const std::string &text, Line *out, std::string *error) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
    if (i >= text.size()) break;
    if (text[i] == '"') {
      std::string word;
      bool closed = false;
      for (i++; i < text.size(); i++) {
        char c = text[i];
        if (c == '"') {
          closed = true;
          i++;
          break;
        }
        if (c == '\\' && i + 1 < text.size()) {
          char e = text[++i];
          word += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
          word += c;
        }
      }
      if (!closed) {
        *error = "quote not closed: " + text;
        return false;
      }
      out->push_back(word);
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') end++;
    std::string word = text.substr(i, end - i);
    out->push_back(word == "-" ? Word() : Word(word));
    i = end;
  }
  return true;
}

// A script: its sections in order, each a list of lines (comments "#" and empty lines left out).
class Script {
 public:
  bool Load(const std::string &path, std::string *error) {
    std::ifstream in(path);
    if (!in) {
      *error = "cannot read the script " + path;
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return Parse(text.str(), error);
  }
  bool Parse(const std::string &text, std::string *error) {
    std::istringstream in(text);
    std::string raw, current;
    while (std::getline(in, raw)) {
      size_t start = raw.find_first_not_of(" \t");
      if (start == std::string::npos || raw[start] == '#') continue;
      if (raw[start] == '[') {
        size_t close = raw.find(']', start);
        if (close == std::string::npos) {
          *error = "section not closed: " + raw;
          return false;
        }
        current = raw.substr(start + 1, close - start - 1);
        sections_[current];
        continue;
      }
      Line line;
      if (!Split(raw, &line, error)) return false;
      sections_[current].push_back(line);
    }
    return true;
  }
  bool Has(const std::string &section) const { return sections_.count(section) != 0; }
  const std::vector<Line> &Section(const std::string &section) const {
    static const std::vector<Line> kNone;
    auto it = sections_.find(section);
    return it == sections_.end() ? kNone : it->second;
  }

 private:
  std::map<std::string, std::vector<Line>> sections_;
};

// Answers queued per call name: each Next takes the first, the last one stays for later calls.
class Answers {
 public:
  void Add(const std::string &call, const std::string &answer) { queue_[call].push_back(answer); }
  std::string Next(const std::string &call, const std::string &fallback) {
    auto it = queue_.find(call);
    if (it == queue_.end() || it->second.empty()) return fallback;
    std::string a = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return a;
  }

 private:
  std::map<std::string, std::deque<std::string>> queue_;
};

// The calls a fake saw: "name(arg, arg) -> answer" lines, kept and appended to a file when one is
// named (the environment variable given to the constructor).
class Journal {
 public:
  explicit Journal(const char *variable = "SCRIPT_FAKE_JOURNAL")
      : path_(getenv(variable) ? getenv(variable) : "") {}
  void Record(const std::string &call, const std::vector<std::string> &args, const std::string &answer) {
    std::string line = call + "(";
    for (size_t i = 0; i < args.size(); i++) line += (i ? ", " : "") + args[i];
    line += ") -> " + answer;
    lines_.push_back(line);
    if (!path_.empty()) {
      if (FILE *f = std::fopen(path_.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
      }
    }
  }
  const std::vector<std::string> &Lines() const { return lines_; }

 private:
  std::string path_;
  std::vector<std::string> lines_;
};

}  // namespace script_fake
