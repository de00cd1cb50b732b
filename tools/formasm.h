// The form writer: a plain text description of a form file (or a menu page) becomes the file's
// bytes in one of the four formats (plain dump, fast form 0, fast forms 3 and 4), through the
// record layouts and descriptor tables of the reader (ui/frm_records.h). The dump of a file read
// back is a description in the same syntax, every value written out; a description in that form
// reads back to itself. The syntax is in tools/README.md.
#pragma once
#include <string>

#include "ui/frm_file.h"

// Translates a description into file bytes: true, or false with "line N: reason" in *error.
bool formasm_translate(const std::string &description, std::string *bytes, std::string *error);
// Translates and writes the file whole (through a temporary name: an error leaves nothing).
bool formasm_write(const std::string &description, const std::string &path, std::string *error);
// The description of a file that was read.
std::string formasm_describe(const FrmFile &file);
// Reads a file and describes it; false with the reason. The reader goes by the magic (0x1803 the
// plain one), or with `fast` is the fast reader.
bool formasm_dump(const std::string &bytes, bool fast, std::string *out, std::string *error);
