// The driver's SQL road: what a driver program installs at start-up (the conversion bodies of the
// driver-only slots), and the condition check both database layers share.
#pragma once

struct QpOperand;

// Installs the driver's bodies of the conversion slots (sql/rsexpr/sql_driver_slots.h).
void sqlagent_install();
