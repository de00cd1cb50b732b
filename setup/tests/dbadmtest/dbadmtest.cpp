// dbadmtest: the setup framework with scripted hooks. The script (environment DBADM_SCRIPT) has a
// section per hook ([Initialize], [Discovery], [ValidateConnect], [ValidateConf], [ValidateInput],
// [GenerateStorage], [DatabaseAdd], [DatabaseRemove], [DatabaseLoadStart], [DatabaseLoadComplete])
// listing the API calls the hook makes, one per line with its arguments, and "answer N", the
// hook's answer (0 when not given). Each call prints "call <name> -> <result>" and what a Get
// copied out; passwords are never printed ("check_password <name> <text>" compares one). An
// argument "@stored:<name>" is the stored password of that authentication parameter. The
// database word is DBADM_WORD ("sqlite" when unset); the hooks' calls are journaled in the file
// that DBADM_JOURNAL names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "setup/dbadm.h"
#include "setup/tests/script_fake.h"

namespace {

using script_fake::Line;
using script_fake::Word;

// Runs the setup framework with hooks whose behaviour comes from a text script. The main function
// loads the script and passes a table of hooks to dbadmMain, and each hook hands its section name
// and arguments to run. That function looks up every scripted line in the calls() table, where an
// adapter converts the words through Args and calls the framework's API. Results go to standard
// output, and the hook's answer goes to the journal and back to the framework. The script must be
// loaded before dbadmMain starts, because the hooks read it through the shared g_script.
script_fake::Script g_script;
script_fake::Journal g_journal("DBADM_JOURNAL");

// Presents a script line as numbered arguments, so that argument 0 is the word after the call's
// name. It only refers to the line, which must outlive it.
struct Args {
  const Line &line;  // line[0] is the call's name
  size_t size() const { return line.size() - 1; }
  // A word that is missing or null comes back as a null pointer, so a script can pass null to an
  // API function by leaving off trailing arguments.
  const char *text(size_t i) const {
    // Each argument position has its own buffer, so several expanded arguments of one call stay
    // valid together. The next expansion at the same position overwrites the text.
    static std::string expanded[16];
    if (i + 1 >= line.size() || !line[i + 1]) return nullptr;
    const Word &w = line[i + 1];
    // The marker is 8 characters long, hence the offset below: "@stored:Owner" looks up the
    // parameter Owner. From position 16 on there is no buffer, and the word is passed on as
    // written.
    if (w->rfind("@stored:", 0) == 0 && i < 16) {
      // Both buffers start empty and the lookup's result is not checked, so a lookup that fills in
      // nothing expands to an empty string.
      char value[DBADM_VALUE_SIZE] = "", stored[DBADM_VALUE_SIZE] = "";
      dbadmAuthParamGet(w->c_str() + 8, value, nullptr, stored);
      expanded[i] = stored;
      return expanded[i].c_str();
    }
    return w->c_str();
  }
  // A missing argument and text that is not a number both give 0, so a script cannot tell the API
  // that a number was left out.
  int number(size_t i) const {
    const char *t = text(i);
    return t ? std::atoi(t) : 0;
  }
  // A list "a,b,c" as a null-terminated array (kept until the next list).
  const char *const *list(size_t i) const {
    // Static, so that the returned array outlives this call. Both vectors are shared by all uses,
    // which leaves room for one list argument per API call.
    static std::vector<std::string> items;
    static std::vector<const char *> pointers;
    items.clear();
    pointers.clear();
    if (const char *t = text(i)) {
      std::string s = t;
      size_t at = 0;
      // Empty items are kept: "a,,b" gives three items with an empty one in the middle, and an
      // empty word gives a single empty item. A null argument skips the loop and yields just the
      // terminating null.
      for (;;) {
        size_t comma = s.find(',', at);
        items.push_back(s.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    }
    // The pointers are collected only after the last item has been added. Growing the items vector
    // can move its strings, and pointers taken earlier would then dangle.
    for (const std::string &item : items) pointers.push_back(item.c_str());
    pointers.push_back(nullptr);
    return pointers.data();
  }
};

void out(const char *what, const char *value) { std::printf("\t=> %s '%s'\n", what, value); }

using Call = std::function<int(const Args &)>;

// Maps each name a script may use to an adapter that unpacks the arguments in the order of the API
// function. To support a new call, add an entry here. Adapters with output start their text
// buffers empty, so printing them is well defined even if the API function fails without writing.
// The table is built on first use and then kept.
const std::map<std::string, Call> &calls() {
  static const std::map<std::string, Call> kCalls = {
      {"dbadmAttributeGet",
       [](const Args &a) {
         char v[DBADM_VALUE_SIZE] = "";
         int r = dbadmAttributeGet(a.text(0), v);
         out("value", v);
         return r;
       }},
      {"dbadmAttributeSet", [](const Args &a) { return dbadmAttributeSet(a.text(0), a.text(1)); }},
      {"dbadmMultibyteInstall", [](const Args &) { return dbadmMultibyteInstall(); }},
      {"dbadmRdbmsPutValue", [](const Args &a) { return dbadmRdbmsPutValue(a.text(0)); }},
      {"dbadmDriverStringPutValue", [](const Args &a) { return dbadmDriverStringPutValue(a.text(0)); }},
      {"dbadmStorageFilePutValue", [](const Args &a) { return dbadmStorageFilePutValue(a.text(0)); }},
      {"dbadmDatabaseExists", [](const Args &a) { return dbadmDatabaseExists(a.number(0)); }},
      {"dbadmDatabaseValidateConf", [](const Args &a) { return dbadmDatabaseValidateConf(a.number(0)); }},
      {"dbadmOptionSetCreate", [](const Args &a) { return dbadmOptionSetCreate(a.number(0), a.text(1)); }},
      {"dbadmHelpIdPutValue",
       [](const Args &a) { return dbadmHelpIdPutValue(a.number(0), a.number(1), a.number(2)); }},
      {"dbadmAuthParamAdd",
       [](const Args &a) {
         return dbadmAuthParamAdd(a.text(0), a.text(1), a.number(2), a.text(3), a.number(4), a.number(5));
       }},
      {"dbadmAuthParamGet",
       [](const Args &a) {
         // The password is fetched into p but only the value is printed.
         char v[DBADM_VALUE_SIZE] = "", p[DBADM_VALUE_SIZE] = "";
         int r = dbadmAuthParamGet(a.text(0), v, p, nullptr);
         out("value", v);
         return r;
       }},
      {"check_password",
       [](const Args &a) {
         char v[DBADM_VALUE_SIZE] = "", p[DBADM_VALUE_SIZE] = "";
         int r = dbadmAuthParamGet(a.text(0), v, p, nullptr);
         // Prints only the verdict. A failed lookup or a missing expected text counts as
         // "differs", and testing for the text first keeps strcmp away from a null pointer.
         out("password", r == 0 && a.text(1) && std::strcmp(p, a.text(1)) == 0 ? "matches" : "differs");
         return r;
       }},
      {"dbadmSetAuthParamValid", [](const Args &a) { return dbadmSetAuthParamValid(a.text(0)); }},
      {"_dbadmConnectParamAdd",
       [](const Args &a) {
         // The allowed values are a single script word separated by commas, which list() turns
         // into the null-terminated array.
         return _dbadmConnectParamAdd(a.text(0), a.number(1), a.text(2), a.number(3), a.list(4));
       }},
      {"dbadmConnectParamAdd",
       [](const Args &a) { return dbadmConnectParamAdd(a.text(0), a.number(1), a.text(2)); }},
      {"dbadmConnectParamGet",
       [](const Args &a) {
         char v[DBADM_VALUE_SIZE] = "";
         int r = dbadmConnectParamGet(a.text(0), v);
         out("value", v);
         return r;
       }},
      {"dbadmSetConnectParamValid", [](const Args &a) { return dbadmSetConnectParamValid(a.text(0)); }},
      {"dbadmConfigParamAdd",
       [](const Args &a) {
         return dbadmConfigParamAdd(a.text(0), a.number(1), a.text(2), a.text(3), a.text(4), a.text(5),
                                    a.number(6), a.number(7));
       }},
      {"dbadmConfigParamAddDropdown",
       [](const Args &a) {
         return dbadmConfigParamAddDropdown(a.text(0), a.number(1), a.text(2), a.text(3), a.list(4),
                                            a.number(5));
       }},
      {"dbadmConfigParamAddDropdownList",
       [](const Args &a) {
         return dbadmConfigParamAddDropdownList(a.text(0), a.number(1), a.text(2), a.text(3), a.list(4),
                                                a.number(5));
       }},
      {"dbadmConfigParamGet",
       [](const Args &a) {
         char v[DBADM_VALUE_SIZE] = "", c[DBADM_VALUE_SIZE] = "", d[DBADM_VALUE_SIZE] = "",
              mn[DBADM_VALUE_SIZE] = "", mx[DBADM_VALUE_SIZE] = "";
         // All five outputs are requested and printed, so one script line shows the parameter's
         // whole state.
         int r = dbadmConfigParamGet(a.text(0), v, c, d, mn, mx);
         out("value", v), out("current", c), out("default", d), out("minimum", mn), out("maximum", mx);
         return r;
       }},
      {"dbadmSetConfigParamValid", [](const Args &a) { return dbadmSetConfigParamValid(a.text(0)); }},
      {"dbadmStorageParamAdd",
       [](const Args &a) {
         return dbadmStorageParamAdd(a.text(0), a.number(1), a.text(2), a.number(3), a.number(4), a.number(5),
                                     a.number(6), a.text(7));
       }},
      {"dbadmStorageParamPut",
       [](const Args &a) {
         return dbadmStorageParamPut(a.text(0), a.number(1), a.text(2), a.number(3), a.number(4));
       }},
      {"dbadmStorageParamClear",
       [](const Args &a) { return dbadmStorageParamClear(a.number(0), a.text(1), a.number(2)); }},
      {"dbadmStorageParamGet",
       [](const Args &a) {
         char v[DBADM_VALUE_SIZE] = "", raw[17] = "";
         int size = 0, prot = 0;
         int r = dbadmStorageParamGet(a.text(0), a.number(1), v, &size, &prot, raw);
         // The numbers are turned into text because out() prints strings only.
         std::string sz = std::to_string(size), pr = std::to_string(prot);
         out("value", v), out("size", sz.c_str()), out("protected", pr.c_str()), out("raw", raw);
         return r;
       }},
      {"dbadmSetStorageParamValid",
       [](const Args &a) { return dbadmSetStorageParamValid(a.number(0), a.text(1)); }},
      {"dbadmValidationFailed",
       [](const Args &a) { return dbadmValidationFailed(a.number(0), a.text(1), a.number(2)); }},
      {"dbadmMessagePut", [](const Args &a) { return dbadmMessagePut(a.text(0), a.text(1), a.number(2)); }},
      {"dbadmMessageNumber", [](const Args &a) { return dbadmMessageNumber(a.number(0)); }},
      {"dbadmMessageLog", [](const Args &a) { return dbadmMessageLog(a.text(0), a.number(1)); }},
      {"dbadmPrivateAttributePut",
       [](const Args &a) { return dbadmPrivateAttributePut(a.text(0), a.text(1)); }},
      {"dbadmPrivateAttributeGet",
       [](const Args &a) {
         char v[DBADM_VALUE_SIZE] = "";
         int r = dbadmPrivateAttributeGet(a.text(0), v);
         out("value", v);
         return r;
       }},
      {"dbadmPrivateAttributeDelete", [](const Args &a) { return dbadmPrivateAttributeDelete(a.text(0)); }},
      {"dbadmResourcePut", [](const Args &a) { return dbadmResourcePut(a.text(0), a.text(1)); }},
      // "dbadmResourcePutMany <count> <prefix>": count distinct entries, the results' last.
      {"dbadmResourcePutMany",
       [](const Args &a) {
         // Stays the result when the count is 0 or missing, in which case nothing is put.
         int r = 0;
         for (int i = 0; i < a.number(0); i++) {
           // The index makes the names distinct: a count of 3 without a prefix puts r0, r1 and r2.
           std::string name = std::string(a.text(1) ? a.text(1) : "r") + std::to_string(i);
           r = dbadmResourcePut("1", name.c_str());
         }
         return r;
       }},
      {"dbadmResourceValueGet",
       [](const Args &a) {
         char v[DBADM_VALUE_SIZE] = "";
         int r = dbadmResourceValueGet(a.text(0), v);
         out("value", v);
         return r;
       }},
      {"dbadmResourceValueTake",
       [](const Args &a) {
         char v[DBADM_VALUE_SIZE] = "";
         int r = dbadmResourceValueTake(a.text(0), v);
         out("value", v);
         return r;
       }},
      {"dbadmWriteDbResource", [](const Args &) { return dbadmWriteDbResource(); }},
      {"dbadmWriteDbResourceJvdb", [](const Args &) { return dbadmWriteDbResourceJvdb(); }},
      {"dbadmLibDirEnsure", [](const Args &a) { return dbadmLibDirEnsure(a.text(0)); }},
      {"dbadmParamFileWrite",
       [](const Args &a) { return dbadmParamFileWrite(a.text(0), a.text(1), a.text(2)); }},
      {"dbadmParamFileAppend",
       [](const Args &a) { return dbadmParamFileAppend(a.text(0), a.text(1), a.text(2)); }},
      {"dbadmUsersFileWrite",
       [](const Args &a) { return dbadmUsersFileWrite(a.text(0), a.text(1), a.text(2), a.text(3)); }},
      {"dbadmUsersFileAppend",
       [](const Args &a) {
         return dbadmUsersFileAppend(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5));
       }},
      {"dbadmGroupsFileWrite", [](const Args &a) { return dbadmGroupsFileWrite(a.text(0), a.text(1)); }},
      {"dbadmGroupsFileAppend",
       [](const Args &a) { return dbadmGroupsFileAppend(a.text(0), a.text(1), a.text(2), a.text(3)); }},
      {"dbadmStorageParamFileInit",
       [](const Args &a) { return dbadmStorageParamFileInit(a.text(0), a.text(1), a.text(2), a.text(3)); }},
      {"dbadmFileLineUpdate",
       [](const Args &a) { return dbadmFileLineUpdate(a.text(0), a.number(1), a.text(2), a.text(3)); }},
  };
  return kCalls;
}

// Runs a hook's section: its calls, then its answer.
int run(const char *hook, const std::vector<std::string> &journal_args) {
  int answer = 0;
  for (const Line &line : g_script.Section(hook)) {
    if (line.empty() || !line[0]) continue;
    const std::string &name = *line[0];
    // An answer does not end the section. Calls listed after it still run, and if there are
    // several answers the last one counts. An answer without a number is 0.
    if (name == "answer") {
      answer = line.size() > 1 && line[1] ? std::atoi(line[1]->c_str()) : 0;
      continue;
    }
    auto it = calls().find(name);
    if (it == calls().end()) {
      std::printf("dbadmtest: unknown call '%s' in [%s]\n", name.c_str(), hook);
      // A misspelt call makes the hook answer 1 at once. The rest of the section is skipped and
      // the hook is not journaled.
      return 1;
    }
    int r = it->second(Args{line});
    // A call's result is printed but does not change the hook's answer, so a failing call shows up
    // only in this line. A script that wants the hook to fail must say so with "answer".
    std::printf("call %s -> %d\n", name.c_str(), r);
  }
  // Written after the calls, so a hook during which the framework ends the process leaves no
  // entry. An entry reads like "ValidateConnect(10) -> 0".
  g_journal.Record(hook, journal_args, std::to_string(answer));
  return answer;
}

int Initialize() { return run("Initialize", {}); }
// A null environment is journaled as "-", because a std::string must not be built from a null
// pointer.
int Discovery(const char *environment) { return run("Discovery", {environment ? environment : "-"}); }
// The option set's ID goes to the journal only; the script section is the same whichever set is
// current.
int ValidateConnect(int id) { return run("ValidateConnect", {std::to_string(id)}); }
int ValidateConf(int id) { return run("ValidateConf", {std::to_string(id)}); }
int ValidateInput(int id) { return run("ValidateInput", {std::to_string(id)}); }
int GenerateStorage() { return run("GenerateStorage", {}); }
int DatabaseAdd() { return run("DatabaseAdd", {}); }
int DatabaseRemove() { return run("DatabaseRemove", {}); }
int DatabaseLoadStart() { return run("DatabaseLoadStart", {}); }
int DatabaseLoadComplete() { return run("DatabaseLoadComplete", {}); }

}  // namespace

int main(int argc, char **argv) {
  // Without the variable no script is loaded, and the program goes straight on to the framework.
  if (const char *path = std::getenv("DBADM_SCRIPT")) {
    std::string error;
    if (!g_script.Load(path, &error)) {
      // The message goes to standard error, which keeps it out of the output that tests compare.
      // The code 120 lies apart from the framework's exit codes that the tests expect, the highest
      // of which is 15.
      std::fprintf(stderr, "dbadmtest: %s\n", error.c_str());
      return 120;
    }
  }
  const char *word = std::getenv("DBADM_WORD");
  // Owns the text behind the first two pointers of the program table, so it must live as long as
  // the framework uses them.
  static const std::string directory = word ? word : "sqlite";
  // The hooks are matched by position. Several share a signature, such as GenerateStorage and
  // DatabaseAdd, so swapping two of them would compile and simply run the wrong section.
  DbadmProgram program = {directory.c_str(), directory.c_str(), Initialize,        Discovery,
                          ValidateConnect,   ValidateConf,      ValidateInput,     GenerateStorage,
                          DatabaseAdd,       DatabaseRemove,    DatabaseLoadStart, DatabaseLoadComplete};
  return dbadmMain(argc, argv, program);
}
