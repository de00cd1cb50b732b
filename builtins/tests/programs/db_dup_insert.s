; A plain insert of a key that is there: "a" 1 inserted and committed ("abs"), then "a" 2; "sqrt"
; records the second insert's result, and the transaction commits.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol rc LONG|EXTERN
code
  NOP
  PUSH tcitm001.name
  PUSHS "a"
  MOVE
  PUSH tcitm001.num
  PUSHBYTE 1
  MOVE
  PUSH rc
  PUSH ttcitm001
  JSR "db.insert" 1
  MOVE
  JSR_0P "abs"
  PUSH tcitm001.num
  PUSHBYTE 2
  MOVE
  PUSH rc
  PUSH ttcitm001
  JSR "db.insert" 1
  MOVE
  PUSH rc
  JSR_P "sqrt" 1
  JSR_0P "abs"
  JSR_0P "exit"
end
