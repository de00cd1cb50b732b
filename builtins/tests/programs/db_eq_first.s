; The first database built-in on a table variable that holds 0: db.eq reads the row of the
; default key. "tan" looks at the record and its variables; "sqrt" records the result, the id
; the variable received and the column read.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.num LONG|EXTERN
symbol rc LONG|EXTERN
code
  NOP
  PUSH rc
  PUSH ttcitm001
  JSR "db.eq" 1
  MOVE
  PUSH ttcitm001
  JSR_P "tan" 1
  PUSH rc
  PUSH ttcitm001
  PUSH tcitm001.num
  PUSH e
  JSR_P "sqrt" 4
  JSR_0P "exit"
end
