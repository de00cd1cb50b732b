// Printing of the native SQL tree: the sink of text pieces (`Printer`, `StringPrinter` into a
// string) and the context of one printing run (`SQLRSNatPrintContext`): the alias numbers, given
// in the order of first printing and shared by every alias of the run, the parameters in the
// order they were printed (the order the statement binds them), the layer's dialect (its node
// factory) and its capability words.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct dbms_capabilities;
class SQLRSNatAlias;
class SQLRSNatFactory;
class SQLRSNatParameter;

class Printer {
 public:
  virtual ~Printer() = default;
  virtual void Print(const char *text) = 0;
  void Print(const std::string &text) { Print(text.c_str()); }
};

// The statement text in memory. The buffer starts at 100 bytes and, when a piece would fill it,
// grows by the piece's size plus 100; the text is not NUL-terminated by Print, but there is always
// room for a NUL at Length().
class StringPrinter : public Printer {
 public:
  StringPrinter();
  ~StringPrinter() override;
  StringPrinter(const StringPrinter &) = delete;
  StringPrinter &operator=(const StringPrinter &) = delete;
  void Print(const char *text) override;
  using Printer::Print;
  uint32_t Length() const { return length_; }
  uint32_t Capacity() const { return capacity_; }
  // The text with a NUL written behind it.
  const char *CString();
  std::string Text() const { return std::string(buffer_, length_); }

 private:
  uint32_t length_ = 0;
  uint32_t capacity_ = 100;
  char *buffer_;
};

// The statement text into the SQL trace: nothing while every trace flag is 0; at the start of a
// line the trace's indentation first. It never ends a line.
class LoggerPrinter : public Printer {
 public:
  void Print(const char *text) override;
  using Printer::Print;
};

class SQLRSNatPrintContext {
 public:
  // `factory` and `caps` are the layer's; null factory prints the SQLite forms, null caps reads
  // every capability word as 0 but `union_mixed_raw_lengths`.
  SQLRSNatPrintContext(const SQLRSNatFactory *factory, const dbms_capabilities *caps)
      : factory_(factory), caps_(caps) {}
  // The number of an alias: the next one the first time the alias is printed.
  int32_t AliasNumber(const SQLRSNatAlias *alias);
  // Appends a printed parameter; answers its place in the list, from 1.
  int32_t AddParameter(const SQLRSNatParameter *parameter) {
    parameters_.push_back(parameter);
    return int32_t(parameters_.size());
  }
  const std::vector<const SQLRSNatParameter *> &Parameters() const { return parameters_; }
  const SQLRSNatFactory &Factory() const;
  bool NoCrossJoin() const;
  // A record of a split text through the layer's `PrintTextPart` (as it is without a factory).
  void PrintTextPart(Printer &p, const std::string &column, int32_t size) const;

 private:
  const SQLRSNatFactory *factory_;
  const dbms_capabilities *caps_;
  std::unordered_map<const SQLRSNatAlias *, int32_t> aliases_;
  int32_t next_ = 0;
  std::vector<const SQLRSNatParameter *> parameters_;
};
