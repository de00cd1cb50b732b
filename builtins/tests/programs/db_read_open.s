; Reads "a" without a lock and keeps its transaction open while "tan" waits for the other
; process; "sqrt" records the read's result, "abs" commits at the end.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol rc LONG|EXTERN
code
  NOP
  PUSH rc
  PUSH ttcitm001
  JSR "db.set.to.default" 1   ; the record and its variables (a read's first use takes the default row)
  MOVE
  PUSH tcitm001.name
  PUSHS "a"
  MOVE
  PUSH rc
  PUSH ttcitm001
  JSR "db.eq" 1
  MOVE
  JSR_0P "tan"
  PUSH rc
  PUSH tcitm001.num
  JSR_P "sqrt" 2
  JSR_0P "abs"
  JSR_0P "exit"
end
