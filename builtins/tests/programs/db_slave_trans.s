; A slave's commit, abort and transaction test; "tan" records each result.
object relno=72 flags=NAMES
code
  NOP
  JSR_0 "commit.transaction"
  JSR_P "tan" 1
  JSR_0 "abort.transaction"
  JSR_P "tan" 1
  JSR_0 "db.transaction.is.on"
  JSR_P "tan" 1
  JSR_0P "exit"
end
