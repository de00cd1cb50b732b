; Reads a row locked and asks for its old row into a buffer one byte short of the row length
; (the test writes the length in): the fatal buffer-size error ends the process before "sqrt".
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol current STRING|EXTERN 200
symbol old STRING|EXTERN SHORT
symbol rc LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 1
  MOVE
  PUSH tcitm001.name
  PUSHS "b"
  MOVE
  PUSH rc
  PUSH ttcitm001
  PUSHBYTE 1
  JSR "db.eq" 2
  MOVE
  PUSH rc
  JSR_P "sqrt" 1
  PUSH rc
  PUSH ttcitm001
  PUSH current
  PUSH old
  JSR "db.get.old.row" 3
  MOVE
  PUSH rc
  JSR_P "sqrt" 1
  JSR_0P "exit"
end
