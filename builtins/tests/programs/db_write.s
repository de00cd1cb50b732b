; Creates the table through its table variable, inserts a row in mode 2 (a plain insert) and one
; in retry mode, each followed by its stamp, then the default row with 42; commits ("abs") and
; counts the rows. "sqrt" records each result.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol tcitm001.rcd_utc LONG|EXTERN
symbol rc LONG|EXTERN
symbol rows LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 1
  MOVE
  PUSH rc
  PUSH ttcitm001
  JSR "db.create.table" 1
  MOVE
  PUSH rc
  JSR_P "sqrt" 1
  PUSH tcitm001.name
  PUSHS "a"
  MOVE
  PUSH tcitm001.num
  PUSHBYTE 10
  MOVE
  PUSH rc
  PUSH ttcitm001
  PUSHBYTE 2
  JSR "db.insert" 2
  MOVE
  PUSH rc
  PUSH tcitm001.rcd_utc
  JSR_P "sqrt" 2
  PUSH tcitm001.name
  PUSHS "b"
  MOVE
  PUSH tcitm001.num
  PUSHBYTE 20
  MOVE
  PUSH rc
  PUSH ttcitm001
  PUSHBYTE 3
  JSR "db.insert" 2
  MOVE
  PUSH rc
  PUSH tcitm001.rcd_utc
  JSR_P "sqrt" 2
  PUSH rc
  PUSH ttcitm001
  JSR "db.set.to.default" 1
  MOVE
  PUSH tcitm001.num
  PUSHBYTE 42
  MOVE
  PUSH rc
  PUSH ttcitm001
  JSR "db.insert" 1
  MOVE
  PUSH rc
  JSR_P "sqrt" 1
  JSR_0P "abs"
  PUSH rows
  PUSHBYTE 99
  MOVE
  PUSH rc
  PUSH ttcitm001
  PUSH rows
  JSR "db.nr.rows" 2
  MOVE
  PUSH rc
  PUSH rows
  JSR_P "sqrt" 2
  JSR_0P "exit"
end
