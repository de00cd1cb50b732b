// Typed XML values (bi_xml_values.cpp): the conversion between a typed element's text and a 4GL
// value that xmlnodetosymbol, the XML DLL method calls and the XML-SQL parameters share, the
// date and time texts, and the texts of values for result documents.
#pragma once
#include <cstdint>
#include <string>

struct vm_symbol;
struct XmlNode;

// XML type codes (the library's dt names, xmlGetDt).
enum XmlType : int {
  XT_NONE = 0, XT_STRING = 1, XT_I1, XT_UI1, XT_I2, XT_UI2, XT_I4, XT_UI4, XT_I8, XT_UI8, XT_R4, XT_R8,
  XT_BOOLEAN, XT_DATETIME, XT_DATETIME_TZ, XT_DATE, XT_TIME, XT_TIME_TZ, XT_FIXED, XT_BASE64, XT_NODE,
};

// The XML type a database type code is read as (0 for none).
int xml_type_of_db_type(int db_type);

// A date or time text of type XT_DATETIME(_TZ) (UTC seconds), XT_DATE (day number) or XT_TIME(_TZ)
// (seconds of the day, not folded): its value; 0 for a text that cannot be read.
int64_t xml_read_time_text(const char *text, int xml_type);

// The text of `element` (the data below it joined) converted into `target` (a LONG, DOUBLE or
// STRING symbol or an element view of array_element) as `xml_type`: 0, or -1 with the message in
// `error`. `converted_text`: date and time values go into a string as their decimal number.
int xml_node_to_value(XmlNode *element, int xml_type, vm_symbol *target, bool converted_text, std::string *error);

// The array elements e0, e1 ... of the sibling list starting at `first` (and, for several
// dimensions, their children the same way) into the array `array`: 0, or -1 with the message.
// Elements not named stay untouched.
int xml_nodes_to_array(XmlNode *first, int xml_type, vm_symbol *array, std::string *error);

// The text of a value for a result document (strings as they are, numbers, dates and times in
// their XML forms, bin.base64 as Base64): false with the message for a type that has no text.
bool xml_value_text(const vm_symbol *value, int xml_type, std::string *text, std::string *error);

// A message or value text formatted as printf does (at most 511 bytes).
std::string xml_message(const char *f, ...) __attribute__((format(printf, 1, 2)));

void bi_xml_values_install();
