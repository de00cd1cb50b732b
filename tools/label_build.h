// The label index builder: writes a label index file (".idx") and the label text files (".lab")
// it names from a list of labels, with the lookup keys and bit-stream code of the text library,
// so the files always match what the shell reads. Used by the program ntvlabels and by tests.
#pragma once
#include <string>
#include <vector>

// One variant of a label: the label code and context code, its text (lines separated by LF), the
// tie-break byte among multi-line variants and the ".lab" file (base name, at most 12 characters;
// empty: the builder's default file) that holds the text.
struct LabelSource {
  std::string code;
  int context = 0;
  std::string text;
  int tiebreak = 0;
  std::string lab_file = {};
};

// The list form: one variant a line, "code<TAB>context<TAB>text[<TAB>tiebreak[<TAB>lab file]]",
// backslash escapes in the text ("\n" between lines); empty lines and lines starting with '#'
// are skipped. False with a message naming the line.
bool LabelListParse(const std::string &list, std::vector<LabelSource> &out, std::string &error);

// Writes "<dir>/<index>.idx" and the ".lab" files (default "<index>"), each whole through a
// temporary name. False with a message; nothing is left behind then.
bool LabelIndexWrite(const std::vector<LabelSource> &labels, const std::string &dir, const std::string &index,
                     std::string &error);
