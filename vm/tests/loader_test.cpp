// The object loader: objects found through "F_OBJ:" names in an installation of the test's own,
// the ".dbg" versions, private objects, the domain patch at load time, shared cores with their
// reference counts, external symbols, built-in binding, link_function's steps, permissions and
// the hidden passwords of remote names.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "base/al_hash.h"
#include "base/al_path.h"
#include "tests/captured_log.h"
#include "vm/tests/vm_test_env.h"
#include "vm/vm_builtins.h"
#include "vm/vm_fatal.h"
#include "vm/vm_seams.h"
#include "vm/vm_symbol.h"

namespace {

using vm_test::Messages;
using vm_test::Said;
using vm_test::Trace;

vm_test::ObjectInstallation &Inst() { return vm_test::ObjectInst(); }

const vm_domain kStr40 = {40, 1};

class LoaderTest : public vm_test::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    Inst();
    vm_dbc.find_domain = [](const char *name) -> const vm_domain * {
      return std::string(name) == "tcmcs.str40" ? &kStr40 : nullptr;
    };
    vm_builtins.lib_permission = [](const char *) { return 1; };
  }
  void Obj(const std::string &name, const std::string &text) { Write(Inst().ObjectFile(name), text); }
};

const char kMain[] = R"(
object relno=72 flags=NAMES work=4
dll otsdla0001
dll otsdlb0001
symbol counter LONG|EXTERN
symbol spool.pr.line STRING|EXTERN 100
symbol title STRING 5
symbol shared.x LONG|EXTERN
function main entry=start
function ext1 EXTERN hint=2
builtin abs
builtin nosuch.builtin
double d1 2.5
string src "main.4gl"
domain tcmcs.str40 title
ident "built by the test"
lead 3 0x11
lead 5 0x22
lead 9 0x33
code
  NOP
start:
  SUB_TEXT link main
  LINE 1 src
  JSR_0 abs
  S_JSR_0 ext1
  LINE 2 src
  CAT_N 0 top str:"a" str:"b"
  RET
link:
  SUB_LINK args= locals=title
)";

TEST_F(LoaderTest, FirstObjectThroughItsName) {
  Obj("otsmai0001", kMain);
  vm_trace_word = 0x2 | 0x8000;
  uint32_t flags = 0;
  ASSERT_EQ(start_process_object("otsmai0001", &flags, 0), 0) << (Messages().empty() ? "" : Messages()[0]);
  EXPECT_EQ(flags, 0x2u);
  object_in_process *o = vm_regs.cur_object;
  ASSERT_NE(o, nullptr);
  core_object *core = o->core;
  EXPECT_EQ(core->refcount, 1);
  EXPECT_EQ(al_hash_lookup(objects_in_core(), "otsmai0001", 0), core);
  // Sections 1 to 10 are one piece; the leading words are kept.
  EXPECT_EQ(core->image_size, core->header->sect[11].offset - core->header->sect[1].offset);
  EXPECT_EQ(core->header->lead3, 0x11u);
  EXPECT_EQ(core->header->lead5, 0x22u);
  EXPECT_EQ(core->header->lead9, 0x33u);
  EXPECT_NE(Trace().find("Object F_OBJ:otsmai0001 load from disk  \n"), std::string::npos) << Trace();
  EXPECT_NE(Trace().find("Idents:\n\t\"built by the test\"\n"), std::string::npos);
  EXPECT_NE(Trace().find("Object 'otsmai0001' (full path: 'F_OBJ:otsmai0001') is added to OBJECT_IN_CORE\n"),
            std::string::npos);
  // External symbols are made at once; others keep their encoded record.
  auto *counter = static_cast<vm_symbol *>(al_hash_lookup(vm_regs.proc_externs, "counter", 0));
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(o->symbols[0], counter);
  EXPECT_EQ(counter->contents, &counter->value);
  auto *spool = static_cast<vm_symbol *>(al_hash_lookup(vm_regs.proc_externs, "spool.pr.line", 0));
  ASSERT_NE(spool, nullptr);
  EXPECT_EQ(spool->sym_size, 1000);
  EXPECT_TRUE(slot_is_encoded(o, o->symbols[2]));
  // The domain patch gave "title" the domain's length.
  vm_symbol title{};
  obj_cursor c{reinterpret_cast<const uint8_t *>(o->symbols[2]), o->symbols_end};
  ASSERT_EQ(read_symbol_from_core(&title, 72, c, proc_), 0);
  EXPECT_EQ(title.sym_size, 40);
  // Functions, built-ins, constants, registers, the profiling table.
  EXPECT_STREQ(o->functions[0].name, "main");
  EXPECT_EQ(o->functions[0].entry_pc, o->code + 1);  // offset 0 would mean no code
  EXPECT_EQ(o->functions[1].dll_hint, 2);
  EXPECT_EQ(o->functions[1].entry_pc, nullptr);
  EXPECT_EQ(o->builtins[0], builtin_not_installed);
  EXPECT_EQ(o->builtins[1], undefined_builtin);
  EXPECT_DOUBLE_EQ(o->doubles[0], 2.5);
  EXPECT_EQ(vm_regs.pc, o->code);
  EXPECT_EQ(vm_regs.obj_symbols, o->symbols);
  EXPECT_EQ(vm_regs.obj_strings, o->strings);
  EXPECT_EQ(proc_->first_frame.frame_object, o);
  EXPECT_EQ(o->line_count, 2);
  ASSERT_NE(o->profile_counts, nullptr);
  EXPECT_STREQ(o->dll_names[0], "otsmai0001");
  EXPECT_STREQ(o->dll_names[2], "otsdlb0001");
  EXPECT_EQ(o->dll_names[3], nullptr);
  // A called name the registry does not know ends the process when it runs.
  vm_regs.cur_builtin_index = 1;
  o->builtins[1](0);
  EXPECT_TRUE(Said("4:(nosuch.builtin) undefined function"));
  EXPECT_EQ(proc_->state, PS_ENDED);
  // obj_in_core: flags, count, size in KiB, the name in 20 characters.
  std::string list = objects_in_core_list();
  EXPECT_NE(list.find("     N    N    1 "), std::string::npos) << list;
  EXPECT_NE(list.find("  otsmai0001          ;"), std::string::npos) << list;
}

// The main object's symbols share one area: DOUBLE arrays, then LONG arrays, then strings; a
// fixed string is blank-filled, a number keeps its value in the symbol. -dbgobj -dbgsym traces it.
const char kLayout[] = R"(
object relno=72 flags=NAMES work=4
symbol text STRING|EXTERN 5
symbol nums LONG|ARRAY|EXTERN 3
symbol fixed STRING|FIXED|EXTERN 2
symbol reals DOUBLE|ARRAY|EXTERN 2
symbol count LONG|EXTERN
function main entry=start
code
start:
  SUB_TEXT link main
  RET
link:
  SUB_LINK args= locals=
)";

TEST_F(LoaderTest, SymbolsOfAnObjectShareOneArea) {
  Obj("otslay0001", kLayout);
  vm_trace_word = 0x2 | 0x200000;
  vm_trace_level = 1;
  uint32_t flags = 0;
  ASSERT_EQ(start_process_object("otslay0001", &flags, 0), 0) << (Messages().empty() ? "" : Messages()[0]);
  auto sym = [](const char *name) { return static_cast<vm_symbol *>(al_hash_lookup(vm_regs.proc_externs, name, 0)); };
  vm_symbol *reals = sym("reals"), *nums = sym("nums"), *text = sym("text"), *fixed = sym("fixed");
  ASSERT_TRUE(reals && nums && text && fixed);
  auto *area = static_cast<char *>(reals->contents);
  EXPECT_EQ(reals->after, area + 16);
  EXPECT_EQ(nums->contents, area + 16);
  EXPECT_EQ(nums->after, area + 28);
  EXPECT_EQ(text->contents, area + 28);  // strings in the order of the object: text, fixed
  EXPECT_EQ(text->after, area + 34);
  EXPECT_EQ(fixed->contents, area + 34);
  EXPECT_EQ(std::string(static_cast<char *>(fixed->contents), 3), std::string(3, '\0'));  // never assigned: empty
  EXPECT_EQ(std::string(static_cast<char *>(text->contents), 6), std::string(6, '\0'));
  EXPECT_EQ(sym("count")->contents, &sym("count")->value);
  EXPECT_NE(Trace().find("\talloc_symbols for 'otslay0001': 5 symbols (total 37 bytes)\n"
                         "\t\tSize double   arrays 16 bytes\n\t\tSize long     arrays 12 bytes\n"
                         "\t\tSize string   arrays 9 bytes\n\t\tSize dimensie arrays 16 bytes\n"),
            std::string::npos)
      << Trace();
  EXPECT_NE(Trace().find("symbol allocated ("), std::string::npos);
}

TEST_F(LoaderTest, TwoProcessesShareOneCore) {
  Obj("otsshr0001", "object relno=72\nsymbol n LONG\ncode\n  RET\n");
  ASSERT_EQ(start_process_object("otsshr0001", nullptr, 0), 0);
  core_object *core = vm_regs.cur_object->core;
  proc_header *second = vm_test::NewProcess(101);
  cur_proc = second;
  ASSERT_EQ(start_process_object("otsshr0001", nullptr, 0), 0);
  EXPECT_EQ(vm_regs.cur_object->core, core);
  EXPECT_EQ(core->refcount, 2);
  vm_test::EndProcess(second);
  cur_proc = proc_;
  EXPECT_EQ(core->refcount, 1);
  EXPECT_EQ(al_hash_lookup(objects_in_core(), "otsshr0001", 0), core);
  vm_trace_word = 0x2;
  vm_test::EndProcess(proc_);
  proc_ = nullptr;
  EXPECT_EQ(al_hash_lookup(objects_in_core(), "otsshr0001", 0), nullptr);
  EXPECT_NE(Trace().find("Object 'otsshr0001' (full path: 'F_OBJ:otsshr0001') is removed from OBJECT_IN_CORE\n"),
            std::string::npos);
}

TEST_F(LoaderTest, ObjectsThatStayNeverCountBelowZero) {
  Obj("otssty0001", "object relno=72 flags=STAY\ncode\n  RET\n");
  ASSERT_EQ(start_process_object("otssty0001", nullptr, 0), 0);
  core_object *core = vm_regs.cur_object->core;
  release_process_objects(proc_);
  EXPECT_EQ(core->refcount, 0);
  {
    ntv_test::CapturedLogBlocks log;
    release_core_object(core);  // one release too many
    ASSERT_EQ(log.blocks().size(), 1u);
    const ntv_test::CapturedBlock &b = log.blocks()[0];
    EXPECT_EQ(b.text, "Object reference count less than 0");
    EXPECT_EQ(b.source, "vic_obj");
    EXPECT_EQ(b.keyword, "OIC");
    EXPECT_EQ(b.severity, 3);  // an error, not a warning
  }
  EXPECT_EQ(core->refcount, 0);
  EXPECT_EQ(al_hash_lookup(objects_in_core(), "otssty0001", 0), core);
  // Used by the next process and released as it should be, it says nothing.
  vm_test::EndProcess(proc_);
  proc_ = vm_test::NewProcess(101);
  cur_proc = proc_;
  ntv_test::CapturedLogBlocks log;
  ASSERT_EQ(start_process_object("otssty0001", nullptr, 0), 0);
  EXPECT_EQ(vm_regs.cur_object->core, core);
  EXPECT_EQ(core->refcount, 1);
  vm_test::EndProcess(proc_);
  proc_ = nullptr;
  EXPECT_EQ(core->refcount, 0);
  EXPECT_TRUE(log.with("reference count").empty());
}

TEST_F(LoaderTest, DebugVersionAndPrivateObjects) {
  Obj("otsdbg0001", "object relno=72\ncode\n  RET\n");
  std::string file = Inst().ObjectFile("otsdbg0001");
  Write(file + ".dbg", "object relno=72 flags=NAMES\ncode\n  NOP\n  RET\n");
  proc_->flags |= PF_DEBUG;
  vm_trace_word = 0x2 | 0x8000;
  ASSERT_EQ(start_process_object("otsdbg0001", nullptr, 0), 0) << (Messages().empty() ? "" : Messages()[0]);
  core_object *core = vm_regs.cur_object->core;
  EXPECT_TRUE(core->debug_version);
  EXPECT_EQ(core->header->object_flags, 0x2u);
  EXPECT_NE(Trace().find("load from disk (debug version) \n"), std::string::npos) << Trace();
  EXPECT_NE(Trace().find("is NOT added to OBJECT_IN_CORE"), std::string::npos);
  EXPECT_EQ(al_hash_lookup(objects_in_core(), "otsdbg0001", 0), nullptr);
  // DYN_PATH_ELEMS: a path element makes the object private; the next process loads it anew.
  proc_header *p2 = vm_test::NewProcess(102);
  std::string elems = Inst().root.file("obj/otsdyn");
  p2->dyn_path_elems = elems.data();
  cur_proc = p2;
  Obj("otsdyn0001", "object relno=72\ncode\n  RET\n");
  ASSERT_EQ(start_process_object("otsdyn0001", nullptr, 0), 0);
  EXPECT_TRUE(vm_regs.cur_object->core->is_private);
  EXPECT_EQ(al_hash_lookup(objects_in_core(), "otsdyn0001", 0), nullptr);
  vm_test::EndProcess(p2);
  cur_proc = proc_;
}

TEST_F(LoaderTest, LoadFailures) {
  struct Case {
    const char *name, *text;
    int quiet;
    int result;
    const char *message;
  } cases[] = {
      {"otsmis0001", nullptr, 0, -1, "3:Can't read session or object (F_OBJ:otsmis0001)"},
      {"otsmis0002", nullptr, 1, -1, ""},
      {"otsdom0001", "symbol s STRING 3\ndomain tcmcs.nosuch s\n", 0, -1, "4:Unknown program domain 'tcmcs.nosuch'"},
      {"otsdom0002", "symbol s STRING 3\ndomain tcmcs.nosuch s\n", 1, -1, ""},
      {"otsdom0003", "symbol s STRING 3\ndomain tcmcs.str40 #200\n", 0, -1, "4:Damaged object otsdom0003: "},
      {"otsmag0001", "object magic=\"[_vicXobj_]\"\n", 0, -2, ""},
      {"otsfun0001", "function f offset=5000\n", 0, -1, "4:Damaged object otsfun0001: function entry outside"},
      {"otsbad0001", "object namecheck=7\n", 0, -1, "4:Illegal object '"},
  };
  for (const Case &c : cases) {
    Messages().clear();
    if (c.text) Obj(c.name, c.text);
    proc_header *p = vm_test::NewProcess(110);
    cur_proc = p;
    EXPECT_EQ(start_process_object(c.name, nullptr, c.quiet), c.result) << c.name;
    if (*c.message) {
      EXPECT_TRUE(Said(c.message)) << c.name << ": " << (Messages().empty() ? "" : Messages()[0]);
    } else {
      EXPECT_TRUE(Messages().empty()) << c.name << ": " << Messages()[0];
    }
    vm_test::EndProcess(p);
    EXPECT_EQ(al_hash_lookup(objects_in_core(), c.name, 0), nullptr) << c.name;
  }
  cur_proc = proc_;
}

// The operand check at load: an operand outside its table or a target inside an instruction
// refuses the object, naming it and the offset of the instruction.
TEST_F(LoaderTest, CodeOperandsOutOfRangeRefuseTheObject) {
  const char kTables[] = "object relno=72\nsymbol x LONG\ndouble d 1.5\nstring s \"ab\"\nfunction f entry=start\nbuiltin abs\ncode\nstart:\n";
  struct Case {
    const char *name, *code, *message;
  } cases[] = {
      {"otsopd0001", "  NOP\n  PUSH #300\n", "symbol index 300 out of range (1) at code offset 1\n"},
      {"otsopd0002", "  PUSHFP_B #3\n", "double index 3 out of range (1) at code offset 0\n"},
      {"otsopd0003", "  PUSHS #4\n", "string offset 4 out of range (4 bytes) at code offset 0\n"},
      {"otsopd0004", "  PUSHS #1\n", "string offset 1 out of range (4 bytes) at code offset 0\n"},
      {"otsopd0005", "  .byte 77 2\n  PUSHINT 5\n", "target 3 not at an instruction at code offset 0\n"},
      {"otsopd0006", "  .byte 89 5\n", "target -4 not at an instruction at code offset 0\n"},
      {"otsopd0007", "  CAT_N 0 top sym:#9\n", "symbol index 9 out of range (1) at code offset 0\n"},
      {"otsopd0008", "  S_JSR_0 #4\n", "function index 4 out of range (1) at code offset 0\n"},
      {"otsopd0009", "  JSR_0P #1\n", "built-in index 1 out of range (1) at code offset 0\n"},
      {"otsopd0010", "  SUB_TEXT l f\nl:\n  NOP\n", "link block 7 is not a SUB_LINK at code offset 0\n"},
      {"otsopd0011", "  SUB_LINK args=#2\n", "symbol index 2 out of range (1) at code offset 0\n"},
      // SWITCH_T on the top, one direct entry whose target lies 5 bytes back from the operands.
      {"otsopd0012", "  .byte 120 1 7 1 7 0 7 0 7 0 0 7 5\n", "target -4 not at an instruction at code offset 0\n"},
      {"otsopd0013", "  .byte 0 6 0 0\n", "PUSHLONG cut by the end of the code at code offset 1\n"},
  };
  for (const Case &c : cases) {
    Messages().clear();
    Obj(c.name, std::string(kTables) + c.code);
    proc_header *p = vm_test::NewProcess(111);
    cur_proc = p;
    EXPECT_EQ(start_process_object(c.name, nullptr, 0), -1) << c.name;
    std::string want = std::string("4:Damaged object ") + c.name + ": " + c.message;
    EXPECT_TRUE(Said(want)) << c.name << ": " << (Messages().empty() ? "" : Messages()[0]);
    vm_test::EndProcess(p);
    EXPECT_EQ(al_hash_lookup(objects_in_core(), c.name, 0), nullptr) << c.name;
  }
  cur_proc = proc_;
  // The same tables with operands inside them load.
  Messages().clear();
  Obj("otsopd0099", std::string(kTables) +
                        "  PUSH x\n  PUSHFP_B d\n  PUSHS s\n  F_TBEQ end\n  CAT_N 0 top sym:x\n  JSR_0P abs\nend:\n  RET\n");
  proc_header *p = vm_test::NewProcess(112);
  cur_proc = p;
  EXPECT_EQ(start_process_object("otsopd0099", nullptr, 0), 0) << (Messages().empty() ? "" : Messages()[0]);
  vm_test::EndProcess(p);
  // A SWITCH_T of 2^32 - 1 entries of no bytes each (case kind 0, target size 0) is checked
  // without a walk over its entries.
  Obj("otsopd0098", std::string(kTables) + "  .byte 120 1 10 255 255 255 255 7 0 7 0 7 0 0 0\n  RET\n");
  p = vm_test::NewProcess(113);
  cur_proc = p;
  EXPECT_EQ(start_process_object("otsopd0098", nullptr, 0), 0) << (Messages().empty() ? "" : Messages()[0]);
  vm_test::EndProcess(p);
  cur_proc = proc_;
}

TEST_F(LoaderTest, PermissionsAndPaths) {
  vm_builtins.lib_permission = [](const char *name) { return std::string(name).find("secret") == std::string::npos ? 1 : 0; };
  EXPECT_EQ(start_process_object("osecret001", nullptr, 0), -1);
  EXPECT_TRUE(Said("4:no permission for 'osecret001'"));
  // A path is checked by its base name too.
  std::string dir = Inst().root.file("obj/osecre");
  std::filesystem::create_directories(dir);
  Write(dir + "/osecret", "code\n  RET\n");
  Messages().clear();
  EXPECT_EQ(start_process_object((dir + "/osecret").c_str(), nullptr, 0), -1);
  EXPECT_TRUE(Said("4:no permission for 'osecret'"));
  // An allowed path loads and names the process after its base name.
  Write(dir + "/oplain", "code\n  RET\n");
  ASSERT_EQ(start_process_object((dir + "/oplain").c_str(), nullptr, 0), 0) << Messages()[0];
  EXPECT_STREQ(proc_->object_name, "oplain");
  EXPECT_STREQ(proc_->session, "oplain");
}

TEST_F(LoaderTest, RemotePasswordsStayHidden) {
  EXPECT_EQ(hide_remote_password(":user:secret:vse@host!/x/y"), ":user:******:vse@host!/x/y");
  EXPECT_EQ(hide_remote_password("{nofdlog}:u:pw:vse@h!F_OBJ:oa"), "{nofdlog}:u:******:vse@h!F_OBJ:oa");
  EXPECT_EQ(hide_remote_password("host!/x:y:z"), "host!/x:y:z");
  vm_trace_word = 0x2 | 0x8000;
  int err;
  EXPECT_EQ(object_in_core(":user:secret:vse@nohost!F_OBJ:oabc", &err, 0, 0, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(Trace().find("secret"), std::string::npos) << Trace();
  for (const std::string &m : Messages()) EXPECT_EQ(m.find("secret"), std::string::npos) << m;
  EXPECT_TRUE(Said("3:Can't read session or object (:user:******:vse@nohost!F_OBJ:oabc)"));
  // Refused by the permission check, as a first object and as a DLL object.
  vm_builtins.lib_permission = [](const char *) { return 0; };
  Messages().clear();
  Trace().clear();
  EXPECT_EQ(start_process_object(":user:secret:vse@nohost!F_OBJ:oabc", nullptr, 0), -1);
  EXPECT_EQ(get_object_in_process(0, ":user:secret:vse@nohost!F_OBJ:oabd"), nullptr);
  EXPECT_TRUE(Said("4:no permission for ':user:******:vse@nohost!F_OBJ:oabc'"));
  EXPECT_TRUE(Said("3:no permission for ':user:******:vse@nohost!F_OBJ:oabd'"));
  for (const std::string &m : Messages()) EXPECT_EQ(m.find("secret"), std::string::npos) << m;
}

// A DLL object reached by a path is checked by its base name as well.
TEST_F(LoaderTest, DllPathCheckedByBaseName) {
  std::string dir = Inst().root.file("obj/odlpth");
  std::filesystem::create_directories(dir);
  Write(dir + "/osecret", "code\n  RET\n");
  Write(dir + "/oplain", "code\n  RET\n");
  vm_builtins.lib_permission = [](const char *name) { return std::string(name) == "osecret" ? 0 : 1; };
  EXPECT_EQ(get_object_in_process(0, (dir + "/osecret").c_str()), nullptr);
  EXPECT_TRUE(Said("3:no permission for '" + dir + "/osecret'"));
  EXPECT_NE(get_object_in_process(0, (dir + "/oplain").c_str()), nullptr);
}

// DLL objects: the hint, the steps, overloads and external symbols checked against the DLL's.
const char kDllA[] = R"(
object relno=72 flags=NAMES
symbol shared.x LONG|EXTERN
function helper entry=h
decl helper fn=helper argc=0
code
  NOP
h:
  RET
)";
const char kDllB[] = R"(
object relno=72
symbol shared.x LONG|EXTERN
function pad entry=p
function ext1 entry=e
decl ext1 fn=ext1 argc=1
param a
decl ext1 fn=pad argc=2
code
p:
  RET
e:
  NOP
  RET
)";

TEST_F(LoaderTest, LinkFunctionSteps) {
  Obj("otsmai0002", kMain);
  Obj("otsdla0001", kDllA);
  Obj("otsdlb0001", kDllB);
  ASSERT_EQ(start_process_object("otsmai0002", nullptr, 0), 0);
  object_in_process *main = vm_regs.cur_object;
  vm_trace_word = 0x2200002;
  vm_trace_level = 2;
  function_record *ext1 = &main->functions[1];
  ASSERT_EQ(link_function(ext1), 0) << (Messages().empty() ? "" : Messages()[0]);
  // The hint named the second DLL; the first was never loaded.
  EXPECT_NE(Trace().find("             : find STEP 2 in oip=otsdlb0001 HINT=2 ext1\n"), std::string::npos) << Trace();
  EXPECT_EQ(main->dll_objects[1], nullptr);
  object_in_process *b = main->dll_objects[2];
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ext1->object, b);
  EXPECT_EQ(ext1->entry_pc, b->functions[1].entry_pc);  // the first declaration of the name
  EXPECT_EQ(vm_regs.cur_object, b);
  EXPECT_EQ(vm_regs.obj_symbols, b->symbols);
  EXPECT_NE(Trace().find("link_function: found function ext1 in object otsdlb0001\n"), std::string::npos);
  // The DLL's external symbol is the process's one (checked compatible).
  EXPECT_EQ(b->symbols[0], main->symbols[3]);
  // An overload follows its first declaration.
  function_declaration *d = dll_search(b->core, "ext1");
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->next, nullptr);
  EXPECT_EQ(d->next->argc, 2);
  // STEP 3: every DLL name in order (the object's own name first).
  function_record helper{};
  helper.name = "helper";
  helper.flags = SYM_EXTERN;
  vm_regs.cur_object = main;
  Trace().clear();
  ASSERT_EQ(link_function(&helper), 0);
  EXPECT_NE(Trace().find("             : find STEP 3 in oip=otsdla0001 helper\n"), std::string::npos) << Trace();
  // STEP 1: the run-time DLL list with its flag set comes first.
  dll_list_entry e{nullptr, b, 1};
  main->dll_list = &e;
  function_record again{};
  again.name = "ext1";
  vm_regs.cur_object = main;
  Trace().clear();
  ASSERT_EQ(link_function(&again), 0);
  EXPECT_NE(Trace().find("             : find STEP 1 in oip=otsdlb0001 ext1\n"), std::string::npos) << Trace();
  main->dll_list = nullptr;
  // Nowhere: fatal.
  function_record none{};
  none.name = "nowhere";
  vm_regs.cur_object = main;
  EXPECT_EQ(link_function(&none), -1);
  EXPECT_TRUE(Said("4:Dynamic Link failure function 'nowhere'"));
}

// An object that none of the main object's DLL names lists: found through the process's
// objects once DLL objects are in use (STEP 2), or through a run-time list entry whose flag is
// clear (STEP 4, after every name of STEP 3 was tried). A linked function does not switch
// objects when the machine must stay where it is.
const char kDllC[] = R"(
object relno=72
function third entry=t
decl third fn=third argc=0
code
  NOP
t:
  RET
)";

TEST_F(LoaderTest, LinkFunctionLaterSteps) {
  Obj("otsmai0004", kMain);
  Obj("otsdla0001", kDllA);
  Obj("otsdlb0001", kDllB);
  Obj("otsdlc0001", kDllC);
  ASSERT_EQ(start_process_object("otsmai0004", nullptr, 0), 0);
  object_in_process *main = vm_regs.cur_object;
  object_in_process *c = get_object_in_process(0, "otsdlc0001");
  ASSERT_NE(c, nullptr);
  vm_regs.cur_object = main;
  vm_trace_word = 0x2200002;
  vm_trace_level = 2;
  // STEP 4: the list entry with its flag clear, after STEP 3 loaded both DLL names.
  dll_list_entry e{nullptr, c, 0};
  main->dll_list = &e;
  function_record f4{};
  f4.name = "third";
  ASSERT_EQ(link_function(&f4), 0) << (Messages().empty() ? "" : Messages()[0]);
  EXPECT_NE(Trace().find("             : find STEP 4 in oip=otsdlc0001 third\n"), std::string::npos) << Trace();
  EXPECT_NE(main->dll_objects[1], nullptr);
  EXPECT_NE(main->dll_objects[2], nullptr);
  EXPECT_EQ(f4.object, c);
  EXPECT_EQ(f4.entry_pc, c->code + 1);
  EXPECT_EQ(vm_regs.cur_object, c);
  main->dll_list = nullptr;
  // STEP 2: the process's objects in order, once the register says DLL objects are in use.
  vm_regs.cur_object = main;
  vm_regs.dll_objects = main;
  Trace().clear();
  function_record f2{};
  f2.name = "third";
  ASSERT_EQ(link_function(&f2), 0);
  EXPECT_EQ(f2.object, c);
  EXPECT_EQ(Trace().find("find STEP"), std::string::npos) << Trace();
  vm_regs.dll_objects = nullptr;
  // Linked, but the machine may not change objects: fatal, and the registers stay.
  vm_regs.cur_object = main;
  vm_regs.vm_flags |= VM_NO_OBJECT_SWITCH;
  Messages().clear();
  EXPECT_EQ(link_function(&f2), -1);
  EXPECT_TRUE(Said("4:Dynamic Link failure function 'third'"));
  EXPECT_EQ(vm_regs.cur_object, main);
  vm_regs.vm_flags &= ~VM_NO_OBJECT_SWITCH;
}

TEST_F(LoaderTest, IncompatibleExternals) {
  Obj("otsmai0003", "object relno=72\nsymbol shared.x LONG|EXTERN\nsymbol arr LONG|ARRAY|EXTERN 5 4\ncode\n  RET\n");
  Obj("otsbad0002", "object relno=72\nsymbol shared.x DOUBLE|EXTERN\ncode\n  RET\n");
  Obj("otsbad0003", "object relno=72\nsymbol arr LONG|ARRAY|EXTERN 5 3\ncode\n  RET\n");
  Obj("otsbad0004", "object relno=72\nsymbol arr LONG|ARRAY|EXTERN 5\ncode\n  RET\n");
  Obj("otsgood001", "object relno=72\nsymbol arr LONG|ARRAY|EXTERN 5 4\ncode\n  RET\n");
  ASSERT_EQ(start_process_object("otsmai0003", nullptr, 0), 0);
  auto *arr = static_cast<vm_symbol *>(al_hash_lookup(vm_regs.proc_externs, "arr", 0));
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(arr->sym_size, 20);
  EXPECT_NE(get_object_in_process(0, "otsgood001"), nullptr);
  struct Case {
    const char *name, *message, *detail;
  } cases[] = {
      {"otsbad0002", "3:Load DLL: Incompatible types in link external 'shared.x'", "3:Flags |DOUBLE|EXTERN expected |LONG|EXTERN\n"},
      {"otsbad0003", "3:Load DLL: Incompatible array subscripts in link external 'arr'", "3:Load DLL: Subscripts 1, source 4, external 3"},
      {"otsbad0004", "3:Load DLL: Incompatible array dimensions in link external 'arr'", "3:No of array dimensions 1 expected 2\n"},
  };
  for (const Case &c : cases) {
    Messages().clear();
    EXPECT_EQ(get_object_in_process(0, c.name), nullptr) << c.name;
    EXPECT_TRUE(Said(c.message)) << c.name << ": " << (Messages().empty() ? "" : Messages()[0]);
    EXPECT_TRUE(Said(c.detail)) << c.name;
    EXPECT_TRUE(Said(std::string("4:Dynamic Link failure external symbol '") + (c.name[3] == 'b' && c.name[9] == '2' ? "shared.x" : "arr") +
                     "' in DLL object '" + c.name + "'"))
        << c.name;
  }
}

}  // namespace

namespace {

// relno 61: flag bytes of the old table, unnamed functions named "<n>" until a declaration
// names them, and the domain patch choosing the flag byte with TSS_STRING.
TEST_F(LoaderTest, Relno61Object) {
  Obj("otsold0001", R"(
object relno=61
symbol n LONG
symbol s STRING|FIXED 5
symbol e LONG|EXTERN
function f entry=a
function g entry=b
decl visible fn=g argc=0
domain tcmcs.mb s
code
  NOP
a:
  RET
b:
  RET
)");
  static const vm_domain kMb = {20, 14};
  vm_dbc.find_domain = [](const char *) { return &kMb; };
  vm_text.latin1 = [] { return false; };
  vm_text.multibyte_store = [] { return true; };
  ASSERT_EQ(start_process_object("otsold0001", nullptr, 0), 0) << (Messages().empty() ? "" : Messages()[0]);
  vm_text.latin1 = [] { return true; };
  object_in_process *o = vm_regs.cur_object;
  EXPECT_STREQ(o->functions[0].name, "<1>");
  EXPECT_STREQ(o->functions[1].name, "visible");
  EXPECT_EQ(o->functions[1].entry_pc, o->code + 2);
  ASSERT_NE(al_hash_lookup(vm_regs.proc_externs, "e", 0), nullptr);
  vm_symbol s{};
  obj_cursor c{reinterpret_cast<const uint8_t *>(o->symbols[1]), o->symbols_end};
  ASSERT_EQ(read_symbol_from_core(&s, 61, c, proc_), 0);
  EXPECT_EQ(s.flags, SYM_STRING | SYM_FIXED | SYM_TSS_STRING);
  EXPECT_EQ(s.sym_size, 20);
  vm_text.multibyte_store = [] { return false; };
  EXPECT_EQ(o->line_count, -1);  // no names, no profiling: no table
}

}  // namespace
