; A table command whose driver has lost its database (522): the shell stops before "sqrt".
object relno=72 flags=NAMES
symbol error.bypass LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol rc LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 1
  MOVE
  PUSH rc
  PUSH ttcitm001
  JSR "db.create.table" 1
  MOVE
  PUSH rc
  JSR_P "sqrt" 1
  JSR_0P "exit"
end
