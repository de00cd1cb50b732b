; One query of the suite: its parameters set from the test's values, its select items into the
; host variables the text names, every row recorded by "tan" (the test chooses which variables),
; "sqrt" the exec, the end of the rows and e.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol s1 STRING|EXTERN 8
symbol n1 LONG|EXTERN
symbol n2 LONG|EXTERN
symbol n3 LONG|EXTERN
symbol p1 LONG|EXTERN
symbol p2 LONG|EXTERN
symbol id LONG|EXTERN
symbol rx LONG|EXTERN
symbol rc LONG|EXTERN
code
  NOP
  JSR_0P "cos"
  PUSH p1
  PUSHLONG 0 ; P1
  MOVE
  PUSH p2
  PUSHLONG 0 ; P2
  MOVE
  PUSH id
  PUSHS "QUERY"
  JSR "sql.parse" 1
  MOVE
  PUSH rx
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
  PUSH s1 ; ROW
  JSR_P "tan" 1 ; ROW
  BRA loop
done:
  PUSH rx
  PUSH rc
  PUSH e
  JSR_P "sqrt" 3
  PUSH rc
  PUSH id
  JSR "sql.close" 1
  MOVE
  JSR_0P "exit"
end
