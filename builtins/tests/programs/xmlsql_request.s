; An XML-SQL request of a 4GL program: the request document read from a text, its request node
; executed in company 0; "sqrt" records the result, "abs" gets the whole document as a text.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol doc LONG|EXTERN
symbol req LONG|EXTERN
symbol r LONG|EXTERN
symbol msg STRING|EXTERN 200
code
  NOP
  PUSH doc
  PUSHS "<dataset><request><constructor language='VeskSQL'><query>QUERY</query></constructor></request></dataset>"
  PUSH msg
  JSR "xmlreadfromstring" 2
  MOVE
  PUSH req
  PUSHS "request"
  PUSH doc
  JSR "xmlfindfirst" 2
  MOVE
  PUSH r
  PUSH req
  PUSHBYTE 0
  JSR "xmlexecutesql" 2
  MOVE
  PUSH r
  JSR_P "sqrt" 1
  PUSH doc
  JSR "xmlstring$" 1
  JSR_P "abs" 1
  JSR_0P "exit"
end
