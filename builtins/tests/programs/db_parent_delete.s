; A plain delete of a parent that has a child: "p1" and its child "c1" inserted and committed
; ("abs"), "p1" read locked and deleted; "sqrt" records the read's and the delete's results.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol ttcrfp001 LONG|EXTERN
symbol tcrfp001.code STRING|EXTERN 4
symbol ttcrfc001 LONG|EXTERN
symbol tcrfc001.code STRING|EXTERN 4
symbol tcrfc001.par STRING|EXTERN 4
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
code
  NOP
  PUSH tcrfp001.code
  PUSHS "p1"
  MOVE
  PUSH r1
  PUSH ttcrfp001
  JSR "db.insert" 1
  MOVE
  PUSH tcrfc001.code
  PUSHS "c1"
  MOVE
  PUSH tcrfc001.par
  PUSHS "p1"
  MOVE
  PUSH r1
  PUSH ttcrfc001
  JSR "db.insert" 1
  MOVE
  JSR_0P "abs"
  PUSH r1
  PUSH ttcrfp001
  PUSHBYTE 1
  JSR "db.eq" 2
  MOVE
  PUSH r2
  PUSH ttcrfp001
  JSR "db.delete" 1
  MOVE
  PUSH r1
  PUSH r2
  JSR_P "sqrt" 2
  JSR_0P "abs"
  JSR_0P "exit"
end
