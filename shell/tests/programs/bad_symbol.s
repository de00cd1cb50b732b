; A symbol that breaks the symbol rules (FIXED without STRING) is pushed: the plain run and the
; instruction trace pass it (line 20); the symbol check of the tracing build reports it.
object relno=72 flags=NAMES
symbol bad LONG|FIXED|EXTERN
string src "badsym.4gl"
code
  NOP
  LINE 10 src
  PUSH bad
  POP
  LINE 20 src
  JSR_0P "exit"
