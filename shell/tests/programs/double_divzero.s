; A DOUBLE division by zero (1.5 / 0.0) is the float-exception error of the process; line 90
; is never reached.
object relno=72 flags=NAMES
symbol d DOUBLE|EXTERN
string src "divzero.4gl"
code
  NOP
  LINE 10 src
  PUSH d
  PUSHFP 1.5
  PUSHFP 0.0
  DIV
  MOVE
  LINE 90 src
  JSR_0P "exit"
