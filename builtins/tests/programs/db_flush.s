; db.flush of a buffered insert that the driver refuses: "sqrt" sets error.bypass, "abs" inserts
; the row, "tan" records what db.flush returned.
object relno=72 flags=NAMES
symbol error.bypass LONG|EXTERN
code
  NOP
  PUSH error.bypass
  JSR_P "sqrt" 1
  JSR_0P "abs"
  JSR_0 "db.flush"
  JSR_P "tan" 1
  JSR_0P "exit"
end
