; The transaction built-ins in one process: "abs" inserts a row through the database layer in the
; process's transaction, "tan" records every result.
object relno=72 flags=NAMES
code
  NOP
  JSR_0 "db.transaction.is.on"
  JSR_P "tan" 1             ; 0: nothing written yet
  JSR_0P "abs"              ; row r1
  JSR_0 "db.transaction.is.on"
  JSR_P "tan" 1             ; 1
  JSR_0 "db.flush"
  JSR_P "tan" 1             ; 0
  JSR_0 "db.transaction.is.on"
  JSR_P "tan" 1             ; 1: sent, not committed
  JSR_0 "commit.transaction"
  JSR_P "tan" 1             ; 0
  JSR_0 "db.transaction.is.on"
  JSR_P "tan" 1             ; 0
  JSR_0P "abs"              ; row r2
  JSR_0 "abort.transaction"
  JSR_P "tan" 1             ; 0
  JSR_0 "db.transaction.is.on"
  JSR_P "tan" 1             ; 0
  JSR_0 "set.transaction.readonly"
  JSR_P "tan" 1             ; 0
  JSR_0 "commit.transaction"
  JSR_P "tan" 1             ; 0
  JSR_0P "db.schedule"
  JSR_0 "db.max.retry"
  JSR_P "tan" 1             ; 10
  JSR_0 "db.get.child.transaction"
  JSR_P "tan" 1             ; 0
  JSR_0P "exit"
end
