; A process's first database built-in on the table is a write: the column variables the program
; declared and set before it (name "x", num 7) are what db.insert stores, not the default row.
; "sqrt" records the insert's result, "abs" commits.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol rc LONG|EXTERN
code
  NOP
  PUSH tcitm001.name
  PUSHS "x"
  MOVE
  PUSH tcitm001.num
  PUSHBYTE 7
  MOVE
  PUSH rc
  PUSH ttcitm001
  JSR "db.insert" 1
  MOVE
  PUSH rc
  JSR_P "sqrt" 1
  JSR_0P "abs"
  JSR_0P "exit"
end
