; A row fetched FOR UPDATE and then changed by a delayed update: "b" fetched through its table,
; the statement closed, "abs" (another program may change the row meanwhile), num set to 77 and
; db.update(delayed); "sqrt" records the fetch, <table>._dlock and the update, "cos" commits.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol tcitm001._dlock LONG|EXTERN
symbol id LONG|EXTERN
symbol rc LONG|EXTERN
symbol r2 LONG|EXTERN
code
  NOP
  PUSH id
  PUSHS "QUERY"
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
  PUSH id
  JSR_P "sql.close" 1
  JSR_0P "abs"
  PUSH tcitm001.num
  PUSHBYTE 77
  MOVE
  PUSH r2
  PUSH ttcitm001
  PUSHBYTE 2
  PUSHLONG 16384              ; 0x4000: a changed row's 201 comes back
  JSR "db.update" 3
  MOVE
  PUSH rc
  PUSH tcitm001._dlock
  PUSH r2
  JSR_P "sqrt" 3
  JSR_0P "cos"
  JSR_0P "exit"
end
