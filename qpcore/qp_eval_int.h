// What the evaluation files of qpcore share: formatted traces and errors through the owner's
// services (rds/rds.h), the trace mask, and the small helpers of several files.
#pragma once
#include <cstdint>

#include "qpcore/qp_eval.h"

// A user error through the context's services (error), a trace line through their trace.
void qp_eval_error(const QpEvalContext &cx, const char *format, ...) __attribute__((format(printf, 2, 3)));
void qp_eval_trace(const QpEvalContext &cx, const char *format, ...) __attribute__((format(printf, 2, 3)));
uint32_t qp_eval_mask(const QpEvalContext &cx);
// The current query's pool (query_pool of the context's services).
const RdsServices &qp_eval_services(const QpEvalContext &cx);
int32_t qp_eval_pool(const QpEvalContext &cx);
// A double truncated towards zero into the long range (NaN gives 0).
int32_t qp_trunc_long(double value);
// A value rounded to `digits` decimals for comparison (scaled, so that equal rounded values
// compare equal); a value that cannot be rounded comes back as it is.
double qp_round_scaled(double value, int digits);
