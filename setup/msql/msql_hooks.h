// The hooks of mssetup (the SQL Server setup program) and the program they make with the
// framework of setup/dbadm.h: database word and file prefix "msql".
#pragma once
#include "setup/dbadm.h"

int msqlInitialize();                        // 0
int msqlDiscovery(const char *environment);  // the template run's declarations
int msqlValidateConnect(int option_set);     // DBADM_DATABASE_CHECK
int msqlValidateConf(int option_set);        // 1
int msqlValidateInput(int option_set);       // DBADM_DATABASE_VALIDATE, then GenerateStorage
int msqlGenerateStorage();
int msqlDatabaseAdd();                       // DBADM_DATABASE_ADD
int msqlDatabaseRemove();                    // DBADM_DATABASE_UNINSTALL; also run by DatabaseAdd
int msqlDatabaseLoadStart();                 // DBADM_DATABASE_LOAD_START
int msqlDatabaseLoadComplete();              // DBADM_DATABASE_COMPLETE

const DbadmProgram &msqlProgram();
