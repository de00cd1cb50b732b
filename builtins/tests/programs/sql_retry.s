; A SELECT with a RETRY clause, parsed before retry point 1: two rows fetched, then (first pass
; only) a commit, which keeps the statement's retry values, and a rollback that sends the
; process back to retry point 1; the second exec goes on after the last row delivered. "tan"
; records every row, "sqrt" the end.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol id LONG|EXTERN
symbol rc LONG|EXTERN
symbol pass LONG|EXTERN
symbol k LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 0 ; BYPASS
  MOVE
  PUSH id
  PUSHS "select tcitm001.name, tcitm001.num from tcitm001 order by name with retry"
  JSR "sql.parse" 1
  MOVE
  PUSHBYTE 1 ; RETRYPOINT
  JSR_P "retry.point" 1 ; RETRYPOINT
  PUSH rc
  PUSH id
  JSR "sql.exec" 1
  MOVE
  PUSH k
  PUSHBYTE 0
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
  PUSH k
  PUSH k
  PUSHBYTE 1
  ADD
  MOVE
  PUSH k
  PUSHBYTE 2
  CBNE loop
  PUSH pass
  PUSHBYTE 0
  CBNE loop
  JSR_0P "commit.transaction"
  PUSH pass
  PUSHBYTE 1
  MOVE
  JSR_0P "abort.transaction"
  PUSHBYTE 1
  JSR_P "jump.retry.point" 1
  BRA loop
done:
  PUSH rc
  PUSH e
  JSR_P "sqrt" 2
  JSR_0P "exit"
end
