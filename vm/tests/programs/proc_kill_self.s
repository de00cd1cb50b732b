; kill of the caller's own pid ends it at once.
object relno=72
symbol me LONG|EXTERN
code
  NOP
  PUSH me
  JSR_0 "len"
  MOVE
  PUSH me
  JSR_P "kill" 1
  PUSHS "after kill"
  JSR_P "abs" 1
  JSR_0P "exit"
