; The other built-ins on one SELECT: two rows skipped (their count out), the next row fetched
; ("tan" records it), the result set ended, the statement's error read, its buffer size set, the
; statement closed; then exec and error of the closed id. "sqrt" records every result.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol id LONG|EXTERN
symbol skipped LONG|EXTERN
symbol err LONG|EXTERN
symbol msg STRING|EXTERN 80
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol r3 LONG|EXTERN
symbol r4 LONG|EXTERN
symbol r5 LONG|EXTERN
symbol r6 LONG|EXTERN
symbol r7 LONG|EXTERN
symbol r8 LONG|EXTERN
symbol rx LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 1
  MOVE
  PUSH skipped
  PUSHBYTE 99
  MOVE
  PUSH err
  PUSHBYTE 99
  MOVE
  PUSH id
  PUSHS "select tcitm001.name, tcitm001.num from tcitm001 order by name"
  JSR "sql.parse" 1
  MOVE
  PUSH rx
  PUSH id
  JSR "sql.exec" 1
  MOVE
  PUSH r1
  PUSH id
  PUSHBYTE 2
  PUSH skipped
  JSR "sql.skip.rows" 3
  MOVE
  PUSH r2
  PUSH id
  JSR "sql.fetch" 1
  MOVE
  PUSH tcitm001.name
  PUSH tcitm001.num
  JSR_P "tan" 2
  PUSH r3
  PUSH id
  JSR "sql.break" 1
  MOVE
  PUSH r4
  PUSH id
  PUSH err
  PUSH msg
  JSR "sql.error" 3
  MOVE
  PUSH r5
  PUSH id
  PUSHBYTE 10
  JSR "sql.set.rds.full" 2
  MOVE
  PUSH r6
  PUSH id
  JSR "sql.close" 1
  MOVE
  PUSH r7
  PUSH id
  JSR "sql.exec" 1
  MOVE
  PUSH r8
  PUSH id
  PUSH err
  PUSH msg
  JSR "sql.error" 3
  MOVE
  PUSH rx
  PUSH r1
  PUSH skipped
  PUSH r2
  PUSH r3
  PUSH r4
  PUSH err
  PUSH r5
  PUSH r6
  PUSH r7
  PUSH r8
  JSR_P "sqrt" 11
  JSR_0P "exit"
end
