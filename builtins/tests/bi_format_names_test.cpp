// The day and month names of the format engine from the dictionary's enumeration domains, written
// by the dictionary writer: a language whose four domains are whole gives their texts; a domain
// that lacks a slot gives the English names for its whole table.
#include "builtins/tests/text_fixture.h"
#include "tools/ddasm.h"

namespace {

const char *kNames = R"(
domain ttaad.danm e langs=2
  enum 1 sun "Zondag"
  enum 2 mon "Maandag"
  enum 3 tue "Dinsdag"
  enum 4 wed "Woensdag"
  enum 5 thu "Donderdag"
  enum 6 fri "Vrijdag"
  enum 7 sat "Zaterdag"
domain ttaad.daab e langs=2
  enum 1 sun "zo"
  enum 2 mon "ma"
  enum 3 tue "di"
  enum 4 wed "wo"
  enum 5 thu "do"
  enum 6 fri "vr"
domain ttaad.monm e langs=2
  enum 1 jan "januari"
  enum 2 feb "februari"
  enum 3 mar "maart"
  enum 4 apr "april"
  enum 5 may "mei"
  enum 6 jun "juni"
  enum 7 jul "juli"
  enum 8 aug "augustus"
  enum 9 sep "september"
  enum 10 oct "oktober"
  enum 11 nov "november"
  enum 12 dec "december"
domain ttaad.moab e langs=2
  enum 1 jan "jan"
  enum 2 feb "feb"
  enum 3 mar "mrt"
  enum 4 apr "apr"
  enum 5 may "mei"
  enum 6 jun "jun"
  enum 7 jul "jul"
  enum 8 aug "aug"
  enum 9 sep "sep"
  enum 10 oct "okt"
  enum 11 nov "nov"
  enum 12 dec "dec"
)";

class NamesTest : public text_test::TextTest {};

// 738000 is Thursday 29 July 2021; 737791 is Friday 1 January 2021.
TEST_F(NamesTest, NamesComeFromTheDomainsOfTheLanguage) {
  RunTable({{"sprintf$", {"\"%D(%A %a %H %h)\"", "738000"}, "Thursday Thu July Jul"}}, "otstxt0001");
  std::string error;
  ASSERT_TRUE(ddasm_use(kNames, &error)) << error;
  mir_forget_names();
  RunTable({
      {"sprintf$", {"\"%D(%A %H %h)\"", "738000"}, "Donderdag juli jul"},
      {"sprintf$", {"\"%D(%a)\"", "738000"}, "Thu"},  // the abbreviations lack Saturday: all English
      {"sprintf$", {"\"%D(%A %d %H)\"", "737791"}, "Vrijdag 1 januari"},
  }, "otstxt0002");
}

}  // namespace
