; sql.parse and sql.exec of the test's statement; "sqrt" records the exec's result and e, then
; "abs" runs the test's look.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol id LONG|EXTERN
symbol rx LONG|EXTERN
code
  NOP
  PUSH id
  PUSHS "QUERY"
  JSR "sql.parse" 1
  MOVE
  PUSH rx
  PUSH id
  JSR "sql.exec" 1
  MOVE
  PUSH rx
  PUSH e
  JSR_P "sqrt" 2
  JSR_0P "abs"
  JSR_0P "exit"
end
