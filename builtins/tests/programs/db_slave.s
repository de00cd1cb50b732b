; The slave: reads a row in its master's transaction and ends; "tan" 3 notes its table handle.
object relno=72 flags=NAMES
symbol error.bypass LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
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
  JSR "db.eq" 1
  MOVE
  PUSH rc
  JSR_P "sqrt" 1
  PUSH ttcitm001
  PUSHBYTE 3
  JSR_P "tan" 2
  JSR_0P "exit"
end
