; db.unbind of the default record's id: the table variable becomes 0 and the column variables
; lose their storage ("tan" looks); the next use makes the record and their storage again.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol n LONG|EXTERN
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol r3 LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 1
  MOVE
  PUSH r1
  PUSH ttcitm001
  PUSH n
  JSR "db.row.length" 2
  MOVE
  PUSH r2
  PUSH ttcitm001
  JSR "db.unbind" 1
  MOVE
  PUSH ttcitm001
  JSR_P "tan" 1
  PUSH r3
  PUSH ttcitm001
  PUSH n
  JSR "db.row.length" 2
  MOVE
  PUSH tcitm001.name
  PUSHS "b"
  MOVE
  PUSH r3
  PUSH ttcitm001
  JSR "db.eq" 1
  MOVE
  PUSH r1
  PUSH r2
  PUSH r3
  PUSH tcitm001.num
  JSR_P "sqrt" 4
  JSR_0P "exit"
end
