// The dictionary writer: a compact description of domains and tables becomes the dictionary
// objects of the tables ("d<table>", "d<table>.new") and the domain dumps of the packages
// ("d<package>.pd", "d<package>.pd.new"), laid out as F_VRDD finds them under a directory.
#pragma once
#include <string>
#include <vector>

struct DdasmObject {
  std::string name;  // the object name, e.g. "dttadv304" or "dtt.pd"
  std::string text;
  bool table;        // a table's object (else a domain dump)
};

// Translates a description: true, or false with "line N: reason" in *error.
bool ddasm_translate(const std::string &description, bool new_dict, std::vector<DdasmObject> *out,
                     std::string *error);
// The path of an object under a directory that a definition line names for F_VRDD.
std::string ddasm_path(const std::string &dir, const std::string &name);
// Translates and writes every object whole (each through a temporary name); false with the reason.
bool ddasm_write(const std::string &description, const std::string &dir, bool new_dict, std::string *error);
// Loads the objects into a fresh local dictionary and gives its dump (tables and packages in
// the order of the objects).
std::string ddasm_dump(const std::vector<DdasmObject> &objects, bool new_dict);
// Translates a description and starts a fresh local dictionary that reads its objects from
// memory (for programs and fuzz targets that need a dictionary without files); false with the
// reason.
bool ddasm_use(const std::string &description, std::string *error);
