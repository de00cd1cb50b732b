; A plain insert of a row of tcrgc001 whose parent does not exist; "sqrt" records its result.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol ttcrgc001 LONG|EXTERN
symbol tcrgc001.code STRING|EXTERN 4
symbol tcrgc001.par STRING|EXTERN 4
symbol rc LONG|EXTERN
code
  NOP
  PUSH tcrgc001.code
  PUSHS "c1"
  MOVE
  PUSH tcrgc001.par
  PUSHS "zz"
  MOVE
  PUSH rc
  PUSH ttcrgc001
  JSR "db.insert" 1
  MOVE
  PUSH rc
  JSR_P "sqrt" 1
  JSR_0P "abs"
  JSR_0P "exit"
end
