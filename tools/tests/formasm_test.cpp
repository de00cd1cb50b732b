// The form writer and the form reader: every fixture written, read back and described again
// (the description reads back to itself), the independent reader ui/tests/form_dump.py agreeing
// value by value, a dump compared with bytes laid out by hand, the layouts' value counts, and
// damaged files refused with their reason.
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/test_util.h"
#include "tools/formasm.h"
#include "ui/frm_file.h"

namespace {

using ntv_test::ReadFile;
using ntv_test::WriteFile;

const char *const kFixtures[] = {"plain", "fast0", "fast3", "fast4", "menu", "nodomains"};

std::string fixture(const std::string &name) {
  return ReadFile(std::string(NTV_SOURCE_DIR) + "/tools/tests/forms/" + name + ".desc");
}

std::string bytes_of(const std::string &description) {
  std::string bytes, error;
  EXPECT_TRUE(formasm_translate(description, &bytes, &error)) << error;
  return bytes;
}

std::string dump_of(const std::string &bytes, bool fast = false) {
  std::string out, error;
  EXPECT_TRUE(formasm_dump(bytes, fast, &out, &error)) << error;
  return out;
}

// A command's standard output and its exit status.
std::string run(const std::string &command, int *status = nullptr) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = rc;
  else EXPECT_EQ(rc, 0) << command;
  return out;
}

std::span<const uint8_t> span(const std::string &s) {
  return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

TEST(Formasm, DescriptionsReadBackToThemselves) {
  for (const char *name : kFixtures) {
    SCOPED_TRACE(name);
    std::string bytes = bytes_of(fixture(name));
    std::string description = dump_of(bytes);
    std::string again = bytes_of(description);
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(dump_of(again), description);
  }
}

TEST(Formasm, TheToolAndThePythonReaderAgree) {
  std::string dir = ::testing::TempDir() + "formasm_py/";
  std::filesystem::create_directories(dir);
  // The program writes what the library writes.
  std::string desc = dir + "plain.desc";
  WriteFile(desc, fixture("plain"));
  run(std::string(NTVFORMASM) + " " + desc + " " + dir + "tool.frm");
  EXPECT_EQ(ReadFile(dir + "tool.frm"), bytes_of(fixture("plain")));
  EXPECT_EQ(run(std::string(NTVFORMASM) + " -dump " + dir + "tool.frm"), dump_of(bytes_of(fixture("plain"))));
  // One run of the Python reader over every fixture, and over the plain dump as a fast form 0
  // (its field records are too short for that layout: both readers refuse it).
  std::string files, ours, fast_files, fast_ours;
  for (const char *name : kFixtures) {
    std::string file = dir + name + ".frm", error;
    ASSERT_TRUE(formasm_write(fixture(name), file, &error)) << error;
    files += " " + file;
    ours += "== " + file + "\n" + dump_of(ReadFile(file));
  }
  EXPECT_EQ(run("python3 " FORM_DUMP_PY + files), ours);
  std::string out, error;
  EXPECT_FALSE(formasm_dump(ReadFile(dir + "plain.frm"), true, &out, &error));
  int status;
  run("python3 " FORM_DUMP_PY " -fast " + dir + "plain.frm 2>/dev/null", &status);
  EXPECT_NE(status, 0);
}

// A plain dump laid out by hand from the file's byte table: magic, size 2 x 3, the five words
// (form record 16 bytes, 0, code 2, options 0, one field), the geometry (type 1 at row 4,
// column 5), the form record, the code block, one text entry and its end, a header item "D"
// and one field record.
TEST(Formasm, APlainDumpLaidOutByHand) {
  std::string rec = std::string("d\0\0\0", 4) + std::string("\x02\x00\x01\x00", 4) + std::string(8, '\0');
  rec[4] = 2;
  std::string field = std::string("fld\0", 4) + std::string("\x00\x05", 2) + std::string("\0dom\0s\0\0\x01", 9) +
                      std::string(3, '\0') + std::string("c>0\0", 4) + std::string(4, '\0') +
                      std::string("\x00\x02\x00\x00\x0a", 5) + std::string(5, '\0') + std::string(4, '\0') +
                      std::string(3, '\0') + std::string("0\0", 2) + std::string(4, '\0') + std::string(3, '\0') + std::string(2, '\0');
  std::string file = std::string("\x18\x03\x00\x02\x00\x03", 6) + std::string("\x00\x10\x00\x00\x00\x02\x00\x00\x00\x01", 10);
  std::string geometry(40, '\0');
  geometry[7] = 5, geometry[5] = 4;
  file += geometry + rec.substr(0, 16) + std::string("\x07\xff", 2) + std::string("\x01\x02\x00\x02hi", 6) +
          std::string(4, '\0') + std::string("\x00\x00\x00\x03\x00\x00\x08\x44", 8);
  std::string head = std::string("\x00\x05\x00\x06", 4);
  head += char(field.size() >> 8), head += char(field.size()), head += std::string("\x00\x00", 2);
  file += head + field;
  std::string expected = dump_of(file);
  ASSERT_FALSE(expected.empty());
  EXPECT_NE(expected.find("geometry 1 4 5\n"), std::string::npos) << expected;
  EXPECT_NE(expected.find("form fattr.descr$=\"d\" fattr.udate$=\"\" fattr.version$=\"\" fattr.ftype=2 "
                          "fattr.horizontal=0 fattr.occurnr=1 "),
            std::string::npos)
      << expected;
  EXPECT_NE(expected.find("code 07ff\ntext 1 2 0 \"hi\"\nheader 0 3 D word3=0 width=8\n"), std::string::npos) << expected;
  EXPECT_NE(expected.find("field 5 6 width=0 fattr.currfld$=\"fld\" attr.element=5 attr.descr$=\"\" attr.domain$=\"dom\" "
                          "type.letter=\"s\" attr.conv=\"\" attr.adju=\"\" attr.inpfld=1 "),
            std::string::npos)
      << expected;
  EXPECT_NE(expected.find(" attr.inpc$=\"c>0\" "), std::string::npos);
  EXPECT_NE(expected.find(" attr.minlen=2 attr.difl=0 attr.digv=10 "), std::string::npos) << expected;
  // The description of those bytes writes them again.
  EXPECT_EQ(bytes_of(expected), file);
}

TEST(Formasm, LayoutsHaveTheirValueCounts) {
  EXPECT_EQ(frm_layout_values(frm_field_layout(FRM_PLAIN)), 40u);
  EXPECT_EQ(frm_layout_values(frm_field_layout(FRM_FAST0)), 42u);
  EXPECT_EQ(frm_layout_values(frm_field_layout(FRM_FAST3)), 49u);
  EXPECT_EQ(frm_layout_values(frm_field_layout(FRM_FAST4)), 63u);
  EXPECT_EQ(frm_layout_values(frm_field_layout(FRM_DOMAIN3)), 10u);
  EXPECT_EQ(frm_layout_values(frm_field_layout(FRM_DOMAIN4)), 10u);
  EXPECT_EQ(frm_layout_values(frm_form_layout(FRM_PLAIN)), 15u);
  EXPECT_EQ(frm_layout_values(frm_form_layout(FRM_FAST0)), 17u);
  EXPECT_EQ(frm_layout_values(frm_form_layout(FRM_FAST3)), 9u);
}

TEST(Formasm, SectionsOfSixteenBytesAndNoDomainEntries) {
  FrmFile f;
  std::string error;
  std::string bytes = bytes_of(fixture("fast4"));  // header=16, a section before "form"
  ASSERT_TRUE(frm_read_file(span(bytes), FRM_READ_FAST, &f, &error)) << error;
  EXPECT_EQ(f.header_size, 16);
  ASSERT_EQ(f.fields.size(), 2u);
  EXPECT_STREQ(f.fields[0].message, "m");
  EXPECT_STREQ(f.fields[0].cmes, "c");
  EXPECT_EQ(f.fields[0].dfadju, 'r');
  EXPECT_EQ(f.fields[1].type_letter, 'm');
  EXPECT_EQ(f.fields[1].divf, 100);
  EXPECT_EQ(f.form->ftype, 4);
  EXPECT_EQ(f.form->section_word, 7);
  // An empty text is the shared empty text.
  EXPECT_EQ(f.fields[0].descr, frm_empty_text);
  EXPECT_EQ(f.form->descr, frm_empty_text);

  bytes = bytes_of(fixture("nodomains"));
  ASSERT_TRUE(frm_read_file(span(bytes), FRM_READ_FAST, &f, &error)) << error;
  ASSERT_EQ(f.fields.size(), 1u);
  EXPECT_EQ(f.domain_of[0], 0u);
  EXPECT_EQ(f.fields[0].type_letter, 0);
}

// Bytes of a fixture changed at an offset (or cut there) and the reason the reader gives.
struct Damage {
  const char *fixture;
  FrmReader reader;
  size_t at;    // where the bytes change
  std::string bytes;  // the new bytes there (empty: the file is cut at `at`)
  const char *reason;
};

TEST(Formasm, DamagedFilesAreRefused) {
  std::string fast4 = bytes_of(fixture("fast4"));
  size_t flds_head = 8 + 16 * 2;  // the third header: "flds"
  const Damage cases[] = {
      {"plain", FRM_READ_PLAIN, 0, std::string("\x18\x04", 2), "special 14004 incorrect"},
      {"fast0", FRM_READ_PLAIN, 0, std::string("\x19\x00", 2), "special 14400 incorrect"},
      {"plain", FRM_READ_FAST, 0, std::string("\x18\x02", 2), "special 14002 incorrect"},
      {"plain", FRM_READ_MENU, 0, "", "the file ends early"},
      {"plain", FRM_READ_PLAIN, 6, std::string("\xff\xff", 2), "the form record runs past the end of the file"},
      {"plain", FRM_READ_PLAIN, 14, std::string("\x00\x00", 2), "more fields than the header counts"},
      {"plain", FRM_READ_PLAIN, 10, std::string("\x00\x06", 2), "an entry of the options block runs past its end"},
      {"fast3", FRM_READ_FAST, 4, std::string("\x00\x08", 2), "a section header of 8 bytes"},
      {"fast3", FRM_READ_FAST, 2, std::string("\x01\x00", 2), "the section headers run past the end of the file"},
      {"fast3", FRM_READ_FAST, 8, "doma", "No form section"},
      {"fast4", FRM_READ_FAST, flds_head + 4, std::string("\x00\x09", 2), "the field records run past their section"},
      {"fast4", FRM_READ_FAST, flds_head + 8, std::string("\x7f\xff\xff\xff", 4), "the sections run past the end of the file"},
  };
  for (const Damage &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.at));
    std::string bytes = bytes_of(fixture(c.fixture));
    if (c.bytes.empty()) bytes.resize(c.at);
    else bytes.replace(c.at, c.bytes.size(), c.bytes);
    FrmFile f;
    std::string error;
    EXPECT_FALSE(frm_read_file(span(bytes), c.reader, &f, &error));
    EXPECT_EQ(error, c.reason);
    EXPECT_TRUE(f.fields.empty());
  }
  // A field record above 1024 bytes: in a plain dump and in "flds".
  std::string big = "format plain\nfield 1 1 attr.descr$=\"" + std::string(1100, 'a') + "\"\n";
  std::string bytes, error;
  EXPECT_FALSE(formasm_translate(big, &bytes, &error));
  EXPECT_EQ(error, "a field record is longer than 1024 bytes");
  bytes = bytes_of(fixture("plain"));
  size_t at = bytes.rfind(std::string("\x00\x02\x00\x0a", 4));  // the last field's item header
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at + 4, 2, std::string("\x04\x01", 2));
  bytes.resize(bytes.size() + 1100, '\0');
  FrmFile f;
  EXPECT_FALSE(frm_read_file(span(bytes), FRM_READ_PLAIN, &f, &error));
  EXPECT_EQ(error, "a field record is longer than 1024 bytes");
  // Every shorter cut of each fixture is refused, none read past its end.
  for (const char *name : kFixtures) {
    std::string whole = bytes_of(fixture(name));
    FrmReader reader = std::string(name) == "menu" ? FRM_READ_MENU : std::string(name) == "plain" ? FRM_READ_PLAIN : FRM_READ_FAST;
    size_t accepted = 0, items = 0;
    FrmFile g;
    if (frm_read_file(span(whole), reader, &g, &error)) items = g.items.size();
    for (size_t n = 0; n < whole.size(); n++) {
      std::string cut = whole.substr(0, n);
      FrmFile h;
      if (frm_read_file(span(cut), reader, &h, &error)) accepted++;
    }
    // A cut at an item boundary of a dump is a whole file with fewer items.
    EXPECT_LE(accepted, items) << name;
  }
}

TEST(Formasm, BadDescriptionsAreRefused) {
  struct Case {
    const char *text, *error;
  } cases[] = {
      {"size 1 2\n", "line 1: the description begins with a format line"},
      {"format plain\nfield 1 1 attr.nosuch=1\n", "line 2: unknown field value 'attr.nosuch'"},
      {"format plain\nfield 1 1 attr.domain$=\"fifteen chars..\"\n", "line 2: the value of attr.domain$ is too long"},
      {"format fast3\nsections header=11\n", "line 2: a bad sections value"},
      {"format plain\ngeometry 10 1 1\n", "line 2: a bad line 'geometry'"},
      {"format plain\ntext 1 1 1 \"\"\n", "line 2: a text entry holds 1 to 255 bytes"},
  };
  for (const Case &c : cases) {
    std::string bytes, error;
    EXPECT_FALSE(formasm_translate(c.text, &bytes, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
