; sql.parse of the test's query with its flags, sql.exec, then sql.fetch until no row comes:
; "tan" records each row's name and number, "sqrt" the id (0 or not), the exec, the last
; fetch and e; "cos" and "abs" run the test's looks at the start and the end.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol id LONG|EXTERN
symbol ok LONG|EXTERN
symbol rx LONG|EXTERN
symbol rc LONG|EXTERN
code
  NOP
  JSR_0P "cos"
  PUSH id
  PUSHS "QUERY"
  PUSHBYTE 0 ; FLAGS
  JSR "sql.parse" 2
  MOVE
  PUSH ok
  PUSH id
  PUSHBYTE 0
  CBEQ noid
  PUSHBYTE 1
  MOVE
  BRA run
noid:
  PUSHBYTE 0
  MOVE
run:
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
  PUSH tcitm001.name
  PUSH tcitm001.num
  JSR_P "tan" 2
  BRA loop
done:
  PUSH ok
  PUSH rx
  PUSH rc
  PUSH e
  JSR_P "sqrt" 4
  JSR_0P "abs"
  JSR_0P "exit"
end
