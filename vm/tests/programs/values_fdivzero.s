; A DOUBLE division by zero: the float exception ends the process.
object relno=72 flags=NAMES
code
  NOP
  PUSHFP 1.0
  PUSHFP 0.0
  DIV
  JSR_P "abs" 1
  JSR_0P "exit"
