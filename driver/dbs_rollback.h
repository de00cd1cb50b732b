// Rollback images of a session: the images a database layer hands the framework to undo a
// transaction itself, discarded at commit, abort and the read-only start.
#pragma once

struct dbs_session;

// Discards every image of the session and rewinds its overflow file: 0, or -1 with 516.
int dbs_rollback_reset(dbs_session *session);
