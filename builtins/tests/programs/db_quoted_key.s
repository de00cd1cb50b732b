; A walk in the order of key 1, whose column's name holds a quote: db.first, then db.next;
; "sqrt" records each result with the number read.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol ttcqot001 LONG|EXTERN
symbol tcqot001.num LONG|EXTERN
symbol r1 LONG|EXTERN
symbol n1 LONG|EXTERN
symbol r2 LONG|EXTERN
code
  NOP
  PUSH r1
  PUSH ttcqot001
  JSR "db.first" 1
  MOVE
  PUSH n1
  PUSH tcqot001.num
  MOVE
  PUSH r2
  PUSH ttcqot001
  JSR "db.next" 1
  MOVE
  PUSH r1
  PUSH n1
  PUSH r2
  PUSH tcqot001.num
  JSR_P "sqrt" 4
  JSR_0P "exit"
end
