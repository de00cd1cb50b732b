// The transaction and permission built-ins' registration (the session itself is in
// builtins/bi_db.h).
#pragma once

// Installs commit.transaction, abort.transaction, set.transaction.readonly, db.flush,
// db.transaction.is.on, the transaction-mode built-ins, db.schedule, db.max.retry and
// db.permission (also as get.db.permission). Called by builtins_install_services().
void db_trans_builtins_install();
#ifdef NTV_TEST_SEAMS
// The shell's shared session "vshell(main)" forgotten (a test's layer starts anew).
void db_trans_reset_for_test();
#endif
