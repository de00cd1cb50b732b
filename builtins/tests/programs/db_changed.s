; A delayed update of a row that another program changed after it was read: under retry point 1,
; "a" read under a delayed lock, "tan" (the other program) between the read and db.update(delayed)
; of num 5; "sqrt" records the read's and the update's results, "abs" commits.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
code
  NOP
  PUSH r1
  PUSH ttcitm001
  JSR "db.set.to.default" 1   ; the record and its variables (a read's first use takes the default row)
  MOVE
  PUSHBYTE 1
  JSR_P "retry.point" 1
  PUSH tcitm001.name
  PUSHS "a"
  MOVE
  PUSH r1
  PUSH ttcitm001
  PUSHBYTE 2
  JSR "db.eq" 2
  MOVE
  JSR_0P "tan"
  PUSH tcitm001.num
  PUSHBYTE 5
  MOVE
  PUSH r2
  PUSH ttcitm001
  PUSHBYTE 2
  JSR "db.update" 2
  MOVE
  PUSH r1
  PUSH r2
  JSR_P "sqrt" 2
  JSR_0P "abs"
  JSR_0P "exit"
end
