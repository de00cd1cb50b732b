; The XML-SQL caches set up by xmlinitsql (line 10 passes when it gives 0, line 91 when not); then
; line 20 counts down from two million, which the shell's stop ends long before line 30.
object relno=72 flags=NAMES
symbol rc LONG|EXTERN
symbol n LONG|EXTERN
string src "xmlstop.4gl"
code
  NOP
  LINE 10 src
  PUSH rc
  PUSHLONG 3
  PUSHLONG 2
  PUSHLONG 0
  PUSHLONG 0
  JSR "xmlinitsql" 4
  MOVE
  PUSH rc
  PUSHLONG 0
  CBEQ set_up
  LINE 91 src
  JSR_0P "exit"
set_up:
  LINE 20 src
  PUSH n
  PUSHLONG 2000000
  MOVE
down:
  X_DECR n
  PUSH n
  PUSHLONG 0
  CBNE down
  LINE 30 src
  JSR_0P "exit"
