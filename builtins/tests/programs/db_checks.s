; The row checks: the delayed-lock stamp of a row read with a delayed lock and of one not read
; so; the domain check of a row whose quantity is out of its range and of one within it. "tan"
; reads the failing column's name and the layer's detail text; "sqrt" records the results.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.qty LONG|EXTERN
symbol col STRING|EXTERN 20
symbol msg STRING|EXTERN 40
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol r3 LONG|EXTERN
symbol r4 LONG|EXTERN
symbol r5 LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 1
  MOVE
  PUSH tcitm001.name
  PUSHS "b"
  MOVE
  PUSH r1
  PUSH ttcitm001
  PUSHBYTE 2
  JSR "db.eq" 2
  MOVE
  PUSH r2
  PUSH ttcitm001
  JSR "db.check.row.dlocked" 1
  MOVE
  PUSH tcitm001.name
  PUSHS "a"
  MOVE
  PUSH r3
  PUSH ttcitm001
  JSR "db.check.row.dlocked" 1
  MOVE
  PUSH tcitm001.qty
  PUSHBYTE 11
  MOVE
  PUSH r4
  PUSH ttcitm001
  PUSH col
  JSR "db.check.row.domains" 2
  MOVE
  PUSH msg
  JSR "db.error.message" 0
  MOVE
  PUSH col
  PUSH msg
  JSR_P "tan" 2
  PUSH tcitm001.qty
  PUSHBYTE 5
  MOVE
  PUSH r5
  PUSH ttcitm001
  PUSH col
  JSR "db.check.row.domains" 2
  MOVE
  PUSH col
  PUSH msg
  JSR_P "tan" 2
  PUSH r1
  PUSH r2
  PUSH r3
  PUSH r4
  PUSH r5
  JSR_P "sqrt" 5
  JSR_0P "exit"
end
