; A multi-language column bound to a multi-language variable: "sqrt" records the bind, the exec
; and the fetch, "cpu.is.debug" looks at the variable's language parts.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol d STRING|TSS_STRING|EXTERN 18
symbol b LONG|EXTERN
symbol id LONG|EXTERN
symbol rx LONG|EXTERN
symbol rc LONG|EXTERN
code
  NOP
  PUSH id
  PUSHS "select tcmlf001.descr from tcmlf001 where tcmlf001.name = 'a'"
  JSR "sql.parse" 1
  MOVE
  PUSH b
  PUSH id
  PUSHS "tcmlf001.descr"
  PUSH d
  JSR "sql.select.bind" 3
  MOVE
  PUSH rx
  PUSH id
  JSR "sql.exec" 1
  MOVE
  PUSH rc
  PUSH id
  JSR "sql.fetch" 1
  MOVE
  PUSH b
  PUSH rx
  PUSH rc
  PUSH e
  JSR_P "sqrt" 4
  PUSH d
  JSR_P "cpu.is.debug" 1
  JSR_0P "exit"
end
