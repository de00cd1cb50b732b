; The column variables' storage shared by the default record and a default binding: the default
; record (made by db.row.length) is unbound first, the binding reads a row into the variables,
; then the binding goes too ("tan" looks after each db.unbind). "sqrt" records the results and
; the number read.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol n LONG|EXTERN
symbol v LONG|EXTERN
symbol id2 LONG|EXTERN
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol r3 LONG|EXTERN
symbol r4 LONG|EXTERN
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
  PUSH id2
  PUSHS "ttcitm001"
  JSR "db.bind" 1
  MOVE
  PUSH r2
  PUSH ttcitm001
  JSR "db.unbind" 1
  MOVE
  PUSHBYTE 1
  JSR_P "tan" 1
  PUSH tcitm001.name
  PUSHS "b"
  MOVE
  PUSH r3
  PUSH id2
  JSR "db.eq" 1
  MOVE
  PUSH v
  PUSH tcitm001.num
  MOVE
  PUSH r4
  PUSH id2
  JSR "db.unbind" 1
  MOVE
  PUSHBYTE 2
  JSR_P "tan" 1
  PUSH r1
  PUSH r2
  PUSH r3
  PUSH r4
  PUSH id2
  PUSH v
  JSR_P "sqrt" 6
  JSR_0P "exit"
end
