; A local call without arguments: "abs" records the frame depth inside the routine and after
; the return... the routine ends the process itself.
object relno=72
code
  NOP
  F_JSR_0P sub
  JSR_0P "exit"
sub:
  JSR_0P "abs"
  JSR_0P "exit"
