; db.permission and get.db.permission on a table variable that still holds 0: the table, the
; table again (an empty column name), a column, an unknown column; "tan" records each answer.
object relno=72 flags=NAMES
symbol ttcitm001 LONG|EXTERN
code
  NOP
  PUSH ttcitm001
  JSR "db.permission" 1
  JSR_P "tan" 1
  PUSH ttcitm001
  PUSHS ""
  JSR "get.db.permission" 2
  JSR_P "tan" 1
  PUSH ttcitm001
  PUSHS "num"
  JSR "db.permission" 2
  JSR_P "tan" 1
  PUSH ttcitm001
  PUSHS "nosuch"
  JSR "db.permission" 2
  JSR_P "tan" 1
  JSR_0P "exit"
end
