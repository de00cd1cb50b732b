; The questions about the table definition: index 2 into an array of five (a key of two parts),
; the number of indexes, the row length.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol parts LONG|ARRAY|EXTERN 5
symbol n LONG|EXTERN
symbol dup LONG|EXTERN
symbol act LONG|EXTERN
symbol keys LONG|EXTERN
symbol len LONG|EXTERN
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol r3 LONG|EXTERN
symbol r4 LONG|EXTERN
code
  NOP
  PUSH r1
  PUSH ttcitm001
  PUSHBYTE 2
  PUSH parts
  PUSH n
  PUSH dup
  PUSH act
  JSR "db.indexinfo" 6
  MOVE
  PUSH r2
  PUSH ttcitm001
  PUSH keys
  JSR "db.nr.indices" 2
  MOVE
  PUSH r3
  PUSH ttcitm001
  PUSH len
  JSR "db.row.length" 2
  MOVE
  PUSH r4
  PUSH ttcitm001
  PUSHBYTE 9
  PUSH parts
  PUSH n
  PUSH dup
  PUSH act
  JSR "db.indexinfo" 6
  MOVE
  PUSH parts
  JSR_P "tan" 1
  PUSH r1
  PUSH n
  PUSH dup
  PUSH act
  PUSH r2
  PUSH keys
  PUSH r3
  PUSH len
  PUSH r4
  JSR_P "sqrt" 9
  JSR_0P "exit"
end
