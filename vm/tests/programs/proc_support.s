; Global variables for the by-name routines: "abs" runs the checks while this process is
; current.
object relno=72
symbol counter LONG|EXTERN
symbol title STRING|EXTERN 12
symbol background LONG|EXTERN
code
  NOP
  PUSH title
  PUSHS "hello world"
  MOVE
  JSR_0P "abs"
  JSR_0P "exit"
