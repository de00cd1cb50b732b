; A DOUBLE overflow (1e300 * 1e300) is the float-exception error of the process; line 90 is
; never reached.
object relno=72 flags=NAMES
symbol d DOUBLE|EXTERN
string src "overflow.4gl"
code
  NOP
  LINE 10 src
  PUSH d
  PUSHFP 1e300
  PUSHFP 1e300
  MUL
  MOVE
  LINE 90 src
  JSR_0P "exit"
