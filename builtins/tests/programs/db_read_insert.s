; Reads "a" without a lock, then inserts "b" 2 and commits ("abs"); "sqrt" records the two
; results and the number read.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol n LONG|EXTERN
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
  PUSH r1
  PUSH ttcitm001
  JSR "db.eq" 1
  MOVE
  PUSH n
  PUSH tcitm001.num
  MOVE
  PUSH tcitm001.name
  PUSHS "b"
  MOVE
  PUSH tcitm001.num
  PUSHBYTE 2
  MOVE
  PUSH r2
  PUSH ttcitm001
  JSR "db.insert" 1
  MOVE
  PUSH r1
  PUSH r2
  PUSH n
  JSR_P "sqrt" 3
  JSR_0P "abs"
  JSR_0P "exit"
end
