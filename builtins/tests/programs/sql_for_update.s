; A whole row read FOR UPDATE through its table: the record's columns and <table>._dlock
; (12345 before) are filled; "tan" records them.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol tcitm001._dlock LONG|EXTERN
symbol id LONG|EXTERN
symbol rc LONG|EXTERN
code
  NOP
  PUSH tcitm001._dlock
  PUSHLONG 12345
  MOVE
  PUSH id
  PUSHS "select tcitm001.* from tcitm001 for update where tcitm001.name = 'b'"
  JSR "sql.parse" 1
  MOVE
  PUSH rc
  PUSH id
  JSR "sql.exec" 1
  MOVE
  PUSH rc
  PUSH id
  JSR "sql.fetch" 1
  MOVE
  PUSH rc
  PUSH tcitm001.name
  PUSH tcitm001.num
  PUSH tcitm001._dlock
  JSR_P "tan" 4
  JSR_0P "exit"
end
