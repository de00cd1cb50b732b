; db.bind to a buffer of the program's own: "tan" writes the key into the buffer, db.eq reads the
; row into it, db.record.to.columns needs the default record to lend its variables (first
; without one, then after the table variable made it); a buffer shorter than the row is fatal.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.num LONG|EXTERN
symbol buf STRING|EXTERN LENGTH
symbol small STRING|EXTERN 4
symbol id LONG|EXTERN
symbol id2 LONG|EXTERN
symbol n LONG|EXTERN
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol r3 LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 1
  MOVE
  PUSH id
  PUSHS "ttcitm001"
  PUSH buf
  JSR "db.bind" 2
  MOVE
  PUSH buf
  JSR_P "tan" 1
  PUSH r1
  PUSH id
  JSR "db.eq" 1
  MOVE
  PUSH r2
  PUSH id
  JSR "db.record.to.columns" 1
  MOVE
  PUSH r3
  PUSH ttcitm001
  PUSH n
  JSR "db.row.length" 2
  MOVE
  PUSH r3
  PUSH id
  JSR "db.record.to.columns" 1
  MOVE
  PUSH buf
  JSR_P "tan" 1
  PUSH id
  PUSH r1
  PUSH r2
  PUSH r3
  PUSH tcitm001.num
  JSR_P "sqrt" 5
  PUSH id2
  PUSHS "ttcitm001"
  PUSH small
  JSR "db.bind" 2
  MOVE
  PUSH id2
  JSR_P "sqrt" 1
  JSR_0P "exit"
end
