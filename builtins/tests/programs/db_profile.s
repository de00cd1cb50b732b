; The profiler's anchors: "tan" switches the process's profiling on (argument 1) or off (0); a
; row action on the table, one on an id that names no table, a commit and an abort run between.
; "sqrt" records the two row results.
object relno=72 flags=NAMES
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
code
  NOP
  PUSHBYTE 1
  JSR_P "tan" 1
  PUSH tcitm001.name
  PUSHS "a"
  MOVE
  PUSH r1
  PUSH ttcitm001
  JSR "db.eq" 1
  MOVE
  PUSH r2
  PUSHBYTE 99
  JSR "db.eq" 1
  MOVE
  JSR_0P "commit.transaction"
  JSR_0P "abort.transaction"
  PUSHBYTE 0
  JSR_P "tan" 1
  PUSH r1
  PUSH r2
  JSR_P "sqrt" 2
  JSR_0P "exit"
end
