; Explicit binds: the select targets into variables of the program, the input parameter from a
; variable; "tan" records each row, "sqrt" the bind results. The test chooses the variables of
; the second target and of the parameter.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol nm STRING|EXTERN 8
symbol big LONG|EXTERN
symbol low LONG|EXTERN
symbol arr LONG|ARRAY|EXTERN 3
symbol flag BOOLEAN|EXTERN
symbol id LONG|EXTERN
symbol b1 LONG|EXTERN
symbol b2 LONG|EXTERN
symbol b3 LONG|EXTERN
symbol rc LONG|EXTERN
code
  NOP
  PUSH low
  PUSHBYTE 1
  MOVE
  PUSH big
  PUSHLONG 777
  MOVE
  PUSH id
  PUSHS "QUERY"
  JSR "sql.parse" 1
  MOVE
  PUSH b1
  PUSH id
  PUSHS "tcitm001.name"
  PUSH nm
  JSR "sql.select.bind" 3
  MOVE
  PUSH b2
  PUSH id
  PUSHS "tcitm001.num"
  PUSH BINDVAR
  JSR "sql.select.bind" 3
  MOVE
  PUSH b3
  PUSH id
  PUSHS "low"
  PUSH WHEREVAR
  JSR "sql.where.bind" 3
  MOVE
  PUSH b1
  PUSH b2
  PUSH b3
  JSR_P "sqrt" 3
  PUSH rc
  PUSH id
  JSR "sql.exec" 1
  MOVE
loop:
  PUSH rc
  PUSH id
  JSR "sql.fetch" 1
  MOVE
  PUSH rc
  PUSHBYTE 0
  CBNE done
  PUSH nm
  PUSH big
  JSR_P "tan" 2
  BRA loop
done:
  PUSH rc
  PUSH e
  PUSH big
  JSR_P "sqrt" 3
  JSR_0P "exit"
end
