; A LONG division by zero: the float exception ends the process.
object relno=72 flags=NAMES
string src "divzero.4gl"
code
  NOP
  LINE 7 src
  PUSHBYTE 1
  PUSHBYTE 0
  DIV
  JSR_P "abs" 1
  JSR_0P "exit"
