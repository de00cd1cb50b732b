; A master writes a row ("abs"), makes its next child a slave and waits for it; then aborts.
; "tan" records the abort's result.
object relno=72 flags=NAMES
code
  NOP
  JSR_0P "abs"
  PUSHBYTE 1
  JSR_P "db.set.child.transaction" 1
  PUSHS "otsdbm0002"
  JSR_P "wait.and.activate" 1
  JSR_0 "abort.transaction"
  JSR_P "tan" 1
  JSR_0P "exit"
end
