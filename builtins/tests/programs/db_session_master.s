; A master: its own session ("abs" records it), then the child-transaction flag, then a child
; that it waits for.
object relno=72 flags=NAMES
code
  NOP
  JSR_0P "abs"
  PUSHBYTE 1
  JSR_P "db.set.child.transaction" 1
  JSR_0 "db.get.child.transaction"
  JSR_P "tan" 1
  PUSHS "otsdbs0002"
  JSR_P "wait.and.activate" 1
  JSR_0P "exit"
end
