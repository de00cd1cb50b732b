// The shell's stops of the driver-only slots and the build's table, which starts with them.
#include "sql/rsexpr/sql_driver_slots.h"

#include <cstring>
#include <utility>

#include "sql/core/sql_trace.h"

// The modules the stops name.
#define NAT_STUB "RowSource\\SQLRSNatStatementStub"
#define QP_STUB "RowSource\\RSQDBFetch\\QPstub"

namespace {

// The line comes from the calling stop's own __LINE__, so the report points at the slot that was
// reached and not at this helper. Being noreturn, it lets the stops below end without a return
// value.
[[noreturn]] void MethodStop(int line, const char *cls, const char *slot) {
  SQLInternalError(NAT_STUB, line, "Method %s::%s not implemented", cls, slot);
}

[[noreturn]] void MessageStop(int line, const char *cls, const char *slot) {
  SQLInternalError(QP_STUB, line, "Unexpected message %s::%s", cls, slot);
}

// The node and the stack stay unnamed because a stop reads only the class name.
SQLRSNatSubquery *ShellNatSubquery(SQLRowSource &, const char *cls, SQLRSNatExprStack *) {
  MethodStop(__LINE__, cls, "createNatSubquery");
}

QPSSubquery *ShellQPSubquery(SQLRowSource &, const char *cls, SQLQDBColumnIdStack *, SQLRSFetchParameters *,
                             AlMemGroup *) {
  MessageStop(__LINE__, cls, "createQPsubquery");
}

QpNode *ShellQPExprNode(SQLRSSCSearchCond &, const char *cls, SQLQDBColumnIdStack *, SQLRSFetchParameters *,
                        AlMemGroup *) {
  MessageStop(__LINE__, cls, "createQPexprnode");
}

std::shared_ptr<SQLRSNatSearchCond> ShellNatSearchCond(SQLRSSCSearchCond &, const char *cls, SQLRSNatExprStack *,
                                                       int32_t) {
  MethodStop(__LINE__, cls, "createNatSearchCond");
}

// The class whose stop a value expression's createQPoperand meets: the CASE forms share their
// base's, the functions theirs (the driver's bodies still get each class's own name).
const char *QPOperandStopClass(const char *cls) {
  // Each pair is a class's own name, then the name to report for it. A class left out of the table
  // is reported under its own name.
  static constexpr std::pair<const char *, const char *> kShared[] = {
      {"SQLRSSCSimpleCase", "SQLRSSCCase"},         {"SQLRSSCSearchedCase", "SQLRSSCCase"},
      {"SQLRSSCCoalesce", "SQLRSSCCase"},           {"SQLRSSCConvertTZ", "SQLRSSCFunction"},
      {"SQLRSSCCast", "SQLRSSCFunction"},           {"SQLRSSCExtract", "SQLRSSCFunction"},
      {"SQLRSSCFold", "SQLRSSCFunction"},           {"SQLRSSCMLOneLang", "SQLRSSCFunction"},
      {"SQLRSSCMLLangOf", "SQLRSSCFunction"},       {"SQLRSSCMLCheckInLang", "SQLRSSCFunction"},
  };
  // Names are compared by content, since equal literals need not share an address. SQLRSSCCast,
  // for example, is reported as SQLRSSCFunction::createQPoperand.
  for (const auto &[own, shared] : kShared)
    if (std::strcmp(cls, own) == 0) return shared;
  return cls;
}

QpOperand *ShellQPOperand(SQLRSSCValueExpr &, const char *cls, SQLQDBColumnIdStack *, SQLRSFetchParameters *,
                          AlMemGroup *) {
  MessageStop(__LINE__, QPOperandStopClass(cls), "createQPoperand");
}

std::shared_ptr<SQLRSNatValueExpr> ShellNatValueExpr(SQLRSSCValueExpr &, const char *cls, SQLRSNatExprStack *,
                                                     int32_t) {
  MethodStop(__LINE__, cls, "createNatValueExpr");
}

// The entries follow the member order of SQLDriverSlots. The six signatures all differ, so a
// swapped pair does not compile.
constexpr SQLDriverSlots kShellSlots = {ShellNatSubquery, ShellQPSubquery,  ShellQPExprNode,
                                        ShellNatSearchCond, ShellQPOperand, ShellNatValueExpr};

// A copy of a constexpr table is initialized before any dynamic initializer runs, so a static
// object's constructor can already read or install slots. No lock guards it; installation belongs
// before other threads use the slots.
SQLDriverSlots installed = kShellSlots;

// A null falls back to the stop, not to what the slot held before.
template <class F>
void Keep(F &slot, F given, F stop) {
  slot = given ? given : stop;
}

}  // namespace

// The reference is to the live table, so a caller that keeps it sees later installations.
const SQLDriverSlots &sql_driver_slots() { return installed; }

const SQLDriverSlots &sql_driver_slots_shell() { return kShellSlots; }

// Every slot is written on each call. Installing a table with only createQPoperand set puts the
// other five back to their stops, even if an earlier call had filled them. A new member of
// SQLDriverSlots needs its own line here.
void sql_driver_slots_install(const SQLDriverSlots &slots) {
  Keep(installed.createNatSubquery, slots.createNatSubquery, kShellSlots.createNatSubquery);
  Keep(installed.createQPsubquery, slots.createQPsubquery, kShellSlots.createQPsubquery);
  Keep(installed.createQPexprnode, slots.createQPexprnode, kShellSlots.createQPexprnode);
  Keep(installed.createNatSearchCond, slots.createNatSearchCond, kShellSlots.createNatSearchCond);
  Keep(installed.createQPoperand, slots.createQPoperand, kShellSlots.createQPoperand);
  Keep(installed.createNatValueExpr, slots.createNatValueExpr, kShellSlots.createNatValueExpr);
}
