// Evaluation of the query model: operands into values, sub-expressions, comparisons, value and
// company-number sets, the leaf predicates (`eval_expression`) and condition trees. The shell's
// query processor and each driver add their own operand kinds and leaf operators through their
// hooks; traces, user errors, the trace mask and the current query's pool are those of their
// store services (rds/rds.h). Each build holds one evaluation context (`QpEvalContext`) with
// both and hands it to every evaluation, so that builds sharing a process never swap each other's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "qpcore/qp_model.h"

struct RDS;
struct RdsServices;
struct QpEvalContext;

// Results of the evaluation: 0 success (a predicate holds), 1 no value or row (a predicate does
// not hold), -1 failure after its message. A build's hook answers QP_EVAL_UNKNOWN for a kind or
// operator it does not have.
enum : int { QP_EVAL_OK = 0, QP_EVAL_NONE = 1, QP_EVAL_FAIL = -1, QP_EVAL_UNKNOWN = -2 };

// One evaluated value: an operand of kind 33 (text), 34 (long), 35 (double), 36 (set) or 38
// (NULL), with the storage of its text and double record. A text either is the model's own
// (a constant, a host variable's copy) or lives in `text`, sized for it.
struct QpValue {
  QpOperand op{};
  QpDoubleValue number{};
  std::string text;

  QpValue() = default;
  QpValue(const QpValue &) = delete;
  QpValue &operator=(const QpValue &) = delete;

  void SetNull();
  void SetLong(int32_t value);
  void SetDouble(double value, uint8_t digits);
  // Copies n bytes (they may lie in this value's own text) and ends them with a NUL.
  void SetText(const char *bytes, size_t n);
  void SetSet(RDS *set);
  // Takes a plain value of the model (kinds 33-36, 38) without copying its text.
  void Refer(const QpOperand &plain);
  // Copies another value into this one's storage.
  void CopyFrom(const QpValue &other);
  bool IsNull() const { return op.kind == QpNullValue; }
  const char *Text() const { return op.value.text; }
  const QpDoubleValue *Double() const { return static_cast<const QpDoubleValue *>(op.value.ptr); }
};

// What a build adds to the evaluation. Every member has a default: no kinds, no operators.
struct QpEvalHooks {
  // The value of an operand kind of the build (its columns, group values, subqueries): 0, 1 when
  // a subquery delivers no row, -1 after a reported failure, QP_EVAL_UNKNOWN for another kind.
  // `element` is the array element (from 1) that an index selects, 0 without one.
  int (*eval_operand)(const QpEvalContext &cx, QpValue *result, const QpOperand *operand, int32_t element);
  // A leaf operator of the build (row sources, company-number steps, permission checks): 0
  // holds, 1 does not, -1 failure, QP_EVAL_UNKNOWN for another operator.
  int (*eval_leaf)(const QpEvalContext &cx, QpNode *leaf, QpExpr *expr);
  // The type class (get_qp_type_detail) of an operand kind of the build, -1 for another kind.
  int (*type_detail)(const QpOperand *operand);
  // Whether an operand kind is a subquery, which IN evaluates first (default 48 and 52).
  bool (*is_subquery)(int32_t kind);
  // Whether an operand is a constant for the cache of sub-expressions (default kinds 33-35).
  bool (*is_constant)(const QpOperand *operand);
  // The name of an operand in messages (a column's), "" for none.
  const char *(*operand_name)(const QpOperand *operand);
  // Writes the leaf dump of trace bit 0x10.
  void (*dump_leaf)(const QpNode *leaf);
  // Whether the value of a constant sub-expression is kept with it (default: always).
  bool (*keeps_result)(const QpSubexprRec *node);
  // Whether an operand is a tuple, with its parts in *parts (default: the kinds 49, whose head is
  // no part, and 50).
  bool (*tuple_parts)(const QpOperand *operand, const QpOperandList **parts);
};
// The defaults of every member, from which a build fills in its own.
QpEvalHooks qp_default_hooks();

// The context of one build's evaluations: its hooks and its store services (null: rds_services,
// those of the process), which also own the stores the evaluation creates.
struct QpEvalContext {
  QpEvalHooks hooks;
  const RdsServices *services;
};

// --- operands ------------------------------------------------------------------------------------
// An operand as a plain value: constants and sets as they are, sub-expressions computed, host
// variables by their stored value, the build's kinds through its hook; another kind reports
// "Old->type %d not yet implemented\n". 0, 1 (a subquery without row) or -1.
int qp_eval_operand(const QpEvalContext &cx, QpValue *result, const QpOperand *operand);
// The same with the array element an index selects (from 1; 0 none) for the build's columns.
int qp_eval_element(const QpEvalContext &cx, QpValue *result, const QpOperand *operand, int32_t element);
// Evaluates and converts to a long; NULL and longs stay as they are, a double is truncated.
int qp_eval_long(const QpEvalContext &cx, const QpOperand *operand, QpValue *result);
// A sub-expression (arithmetic, concatenation, parentheses, element or substring selection),
// cached in its record when it is constant: 0 or -1.
int qp_eval_subexpr(const QpEvalContext &cx, QpSubexprRec *node, QpValue *result);
// True when every leaf of the expression is a constant, it holds no range and the build keeps it.
bool qp_is_const_expr(const QpEvalContext &cx, const QpSubexprRec *node);
// Copies a plain value into records of the pool (a text or double record with it): 0, or -1
// when memory runs out.
int qp_store_value(int32_t pool, const QpValue *value, QpOperand *out);

// A plain value as a number: a long as it is, a double truncated (to the long range); another
// kind "Illegal type %d for get_long_value" and -1.
int32_t get_long_value(const QpEvalContext &cx, const QpOperand *value);
// A long with digit count 6, a double with its record's; another kind "Illegal type %d for
// get_dbl_value" and -1.0.
double get_dbl_value(const QpEvalContext &cx, const QpOperand *value, int *digits);

// --- comparison ------------------------------------------------------------------------------------
// Two plain values: -1, 0 or 1. Texts by blank-padded collation, longs as integers, numbers as
// doubles rounded to the smaller digit count. Values that do not compare write "Illegal type in
// do_compare %d\n" to standard error and give 0.
int do_compare(const QpEvalContext &cx, const QpOperand *a, const QpOperand *b);
// Blank-padded collation of two texts within `length` bytes; the first traces under bit 0x40.
int qp_strcmp_len(const QpEvalContext &cx, const char *a, const char *b, int length);
int qp_strcmp_n(const char *a, const char *b, int length);
// Evaluates both sides (tuples part by part) and applies a comparison operator, the comparison
// negated when asked: 1 true, 0 false (also for a NULL), -1 failure.
int qp_compare_oper(const QpEvalContext &cx, const QpOperand *left, const QpOperand *right, int op,
                    bool negate);

// --- sets ----------------------------------------------------------------------------------------
// 1 when the plain value is in the one-column set, else 0.
int qp_in_set(const QpEvalContext &cx, RDS *set, const QpOperand *value);
// A company-number specification ("001,012"): 0 when the number is listed, 1 when not, -1 after
// "Incorrect format for companynr specification: '%s'".
int qp_compnr_in_spec(const QpEvalContext &cx, const char *spec, int32_t compnr);
// Builds (or rewinds, when kept) the company-number set of a specification in *set: 0 or -1.
int qp_compnr_set_from_spec(const QpEvalContext &cx, RDS **set, const char *spec);
// The company-number check: the number one operand gives against what the other allows (a
// specification, a number or a set): 0 allowed, 1 not, -1 failure.
int qp_compnr_check(const QpEvalContext &cx, const QpOperand *number, const QpOperand *allowed);
// Adds the company numbers of a list of operands (specifications, longs, sets of longs) to the
// set in *set (created on first use): 0 or -1.
int qp_compnr_set_from_list(const QpEvalContext &cx, const QpOperandList *list, RDS **set);

// --- database values and types ----------------------------------------------------------------------
// A database value of dictionary type `dbtype` as an operand of the wanted kind (0 its own, 34,
// 35, 33) with the digit count (doubles) or size (texts): 0, or -1 after its message.
int vdbcol_to_iqcol(const QpEvalContext &cx, int wanted, int digits_or_size, int dbtype, QpValue *result,
                    const unsigned char *bytes);
// The operand kind of a dictionary type: 34, 35, 33, or 0 after "Undefined type %d in
// vdbtype_to_qpctype\n".
int32_t vdbtype_to_qpctype(int dbtype);
// The type class of a dictionary type: 6 integers, 7 floating, 9 type 6, 8 type 14, 5 combined.
int qp_dbtype_class(int dbtype);
// The type class of an operand: 4 any, 5 combined, 6 long, 7 double, 8 string, 9 the dictionary's
// text type, or what the build's hook says of its kinds.
int get_qp_type_detail(const QpEvalContext &cx, const QpOperand *operand);
// The kind of a result over two kinds: a when equal, else 35.
int32_t qp_result_kind(int32_t a, int32_t b);
// The view aggregate code of a select aggregate over a column of dictionary type `column_type`.
int qp_aggregate_code(int aggregate, int column_type);
int qp_conv_type_code(int code);

// --- predicates ------------------------------------------------------------------------------------
// One leaf of a condition tree: 0 it holds, 1 it does not, -1 failure.
int eval_expression(const QpEvalContext &cx, QpNode *leaf);
// A condition tree: an AND list gives its first member result that is not 0, any other list its
// first that is not 1; an empty tree holds.
int qp_eval_cond_tree(const QpEvalContext &cx, QpNode *tree);

// The members of a tuple operand: the parts of a combined column (its head is no part), of a
// value list or of a build's tuple kind.
const QpOperandList *qp_tuple_parts(const QpEvalContext &cx, const QpOperand *operand);
