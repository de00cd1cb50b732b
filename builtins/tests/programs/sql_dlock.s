; The delayed-lock stamp of a row fetched FOR UPDATE against the layer's own: "b" read by db.eq
; under a delayed lock and its stamp asked (db.check.row.dlocked), then the same row fetched FOR
; UPDATE through its table; "sqrt" records the read, the stamp, the fetch and <table>._dlock.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol tcitm001._dlock LONG|EXTERN
symbol id LONG|EXTERN
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol rc LONG|EXTERN
code
  NOP
  PUSH r1
  PUSH ttcitm001
  JSR "db.set.to.default" 1
  MOVE
  PUSHBYTE 1
  JSR_P "retry.point" 1
  PUSH tcitm001.name
  PUSHS "b"
  MOVE
  PUSH r1
  PUSH ttcitm001
  PUSHBYTE 2
  JSR "db.eq" 2
  MOVE
  PUSH r2
  PUSH ttcitm001
  JSR "db.check.row.dlocked" 1
  MOVE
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
  PUSH r1
  PUSH r2
  PUSH rc
  PUSH tcitm001._dlock
  JSR_P "sqrt" 4
  JSR_0P "exit"
end
