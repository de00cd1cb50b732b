; A faulty text parsed with the test's flags and error.bypass: "sqrt" records the id and e when
; the process goes on.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol id LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 0 ; BYPASS
  MOVE
  PUSH id
  PUSHS "select tcitm001.name from tcitm001 where"
  PUSHBYTE 0 ; FLAGS
  JSR "sql.parse" 2
  MOVE
  PUSH id
  PUSH e
  JSR_P "sqrt" 2
  JSR_0P "exit"
end
