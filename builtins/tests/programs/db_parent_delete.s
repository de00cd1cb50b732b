; A plain delete of a parent that has a child: "p1" and its child "c1" inserted and committed
; ("abs"), "p1" read locked and deleted; "sqrt" records the read's and the delete's results.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol ttcrgp001 LONG|EXTERN
symbol tcrgp001.code STRING|EXTERN 4
symbol ttcrgc001 LONG|EXTERN
symbol tcrgc001.code STRING|EXTERN 4
symbol tcrgc001.par STRING|EXTERN 4
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
code
  NOP
  PUSH tcrgp001.code
  PUSHS "p1"
  MOVE
  PUSH r1
  PUSH ttcrgp001
  JSR "db.insert" 1
  MOVE
  PUSH tcrgc001.code
  PUSHS "c1"
  MOVE
  PUSH tcrgc001.par
  PUSHS "p1"
  MOVE
  PUSH r1
  PUSH ttcrgc001
  JSR "db.insert" 1
  MOVE
  JSR_0P "abs"
  PUSH r1
  PUSH ttcrgp001
  PUSHBYTE 1
  JSR "db.eq" 2
  MOVE
  PUSH r2
  PUSH ttcrgp001
  JSR "db.delete" 1
  MOVE
  PUSH r1
  PUSH r2
  JSR_P "sqrt" 2
  JSR_0P "abs"
  JSR_0P "exit"
end
