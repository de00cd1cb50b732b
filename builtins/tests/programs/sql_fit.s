; A row whose value may not fit its variable: the variables set beforehand, the query's first row
; fetched with error.bypass 1, the statement's error read. "sqrt" records the exec, the fetch, e,
; sql.error's result and number, and n1; "tan" s1, s2 and the error's text.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol s1 STRING|EXTERN 8
symbol s2 STRING|EXTERN 80
symbol n1 LONG|EXTERN
symbol id LONG|EXTERN
symbol rx LONG|EXTERN
symbol rc LONG|EXTERN
symbol re LONG|EXTERN
symbol err LONG|EXTERN
symbol msg STRING|EXTERN 120
code
  NOP
  PUSH error.bypass
  PUSHBYTE 1
  MOVE
  PUSH n1
  PUSHLONG 77
  MOVE
  PUSH s1
  PUSHS "old"
  MOVE
  PUSH s2
  PUSHS "old"
  MOVE
  PUSH id
  PUSHS "QUERY"
  JSR "sql.parse" 1
  MOVE
  PUSH rx
  PUSH id
  JSR "sql.exec" 1
  MOVE
  PUSH rc
  PUSH id
  JSR "sql.fetch" 1
  MOVE
  PUSH re
  PUSH id
  PUSH err
  PUSH msg
  JSR "sql.error" 3
  MOVE
  PUSH rx
  PUSH rc
  PUSH e
  PUSH re
  PUSH err
  PUSH n1
  JSR_P "sqrt" 6
  PUSH s1
  PUSH s2
  PUSH msg
  JSR_P "tan" 3
  PUSH rc
  PUSH id
  JSR "sql.close" 1
  MOVE
  JSR_0P "exit"
end
