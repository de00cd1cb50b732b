// The defaults file of ifxsetup, "$VSE/tmp/inf_config.dat": fourteen records "C|name|default|type|
// 7|31|kind|", one a line. Type "A" is an onconfig parameter set on the server by DatabaseAdd,
// "B" a configuration parameter offered to the installer with the kind 1 (YENO) to 6.
#pragma once
#include <string>
#include <vector>

// The file's text as Discovery writes it.
std::string inf_config_text();
// The file's path ("" when VSE is not an absolute path).
std::string inf_config_path();

// One record. A parse fills the fields the line has and leaves the others as the line before left
// them: a line with six fields keeps the kind of the record before it.
struct InfRecord {
  std::string kind, name, value, type;
  int param_kind = 0;
};

// Parses one line (with its newline; at most 255 characters). False when it is not a record: fewer
// than four fields, too long, or a kind that is not a decimal number.
bool inf_parse_record(const std::string &line, InfRecord *record);

// The file's lines (each with its newline): false when it cannot be opened.
bool inf_config_lines(std::vector<std::string> *lines);
