; Ends with its transaction open: "tan" decides what the process did before (0: a read only,
; 1: an insert too).
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol rc LONG|EXTERN
symbol insert LONG|EXTERN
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
  JSR "db.eq" 1
  MOVE
  PUSH rc
  JSR_P "sqrt" 1
  PUSH insert
  JSR_P "tan" 1
  PUSH insert
  PUSHBYTE 0
  CBEQ done
  PUSH tcitm001.name
  PUSHS "z"
  MOVE
  PUSH rc
  PUSH ttcitm001
  JSR "db.insert" 1
  MOVE
  PUSH rc
  JSR_P "sqrt" 1
done:
  JSR_0P "exit"
end
