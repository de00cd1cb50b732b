; The row built-ins in their modes: db.first in mode 0 and 4, db.eq locked with a plain update,
; db.eq with a delayed lock and the delayed update, the retry-mode insert, a locked read with a
; plain delete (mode 1); commits ("abs"). "sqrt" records every result.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol r3 LONG|EXTERN
symbol r4 LONG|EXTERN
symbol r5 LONG|EXTERN
symbol r6 LONG|EXTERN
symbol r7 LONG|EXTERN
symbol r8 LONG|EXTERN
symbol r9 LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 1
  MOVE
  PUSH r1
  PUSH ttcitm001
  JSR "db.first" 1
  MOVE
  PUSH r2
  PUSH ttcitm001
  PUSHBYTE 4
  JSR "db.first" 2
  MOVE
  PUSH tcitm001.name
  PUSHS "a"
  MOVE
  PUSH r3
  PUSH ttcitm001
  PUSHBYTE 1
  JSR "db.eq" 2
  MOVE
  PUSH tcitm001.num
  PUSHBYTE 11
  MOVE
  PUSH r4
  PUSH ttcitm001
  JSR "db.update" 1
  MOVE
  PUSH tcitm001.name
  PUSHS "b"
  MOVE
  PUSH r5
  PUSH ttcitm001
  PUSHBYTE 2
  JSR "db.eq" 2
  MOVE
  PUSH tcitm001.num
  PUSHBYTE 21
  MOVE
  PUSH r6
  PUSH ttcitm001
  PUSHBYTE 2
  JSR "db.update" 2
  MOVE
  PUSH tcitm001.name
  PUSHS "c"
  MOVE
  PUSH tcitm001.num
  PUSHBYTE 30
  MOVE
  PUSH r7
  PUSH ttcitm001
  PUSHBYTE 3
  JSR "db.insert" 2
  MOVE
  PUSH tcitm001.name
  PUSHS "a"
  MOVE
  PUSH r8
  PUSH ttcitm001
  PUSHBYTE 1
  JSR "db.eq" 2
  MOVE
  PUSH r9
  PUSH ttcitm001
  PUSHBYTE 1
  JSR "db.delete" 2
  MOVE
  JSR_0P "abs"
  PUSH r1
  PUSH r2
  PUSH r3
  PUSH r4
  PUSH r5
  PUSH r6
  PUSH r7
  PUSH r8
  PUSH r9
  JSR_P "sqrt" 9
  JSR_0P "exit"
end
