; The report pool with the process whose pid "len" gives: linking by variables and by names,
; copying both ways, snapshot and restore, and the refusals. "cos" records the pool.
object relno=72 flags=NAMES
symbol pid LONG|EXTERN
symbol total LONG|EXTERN
symbol title STRING|EXTERN 20
symbol mine LONG|EXTERN
symbol pool LONG|ARRAY|EXTERN 3 2
symbol names STRING|ARRAY|FIXED|EXTERN 20 2
code
  NOP
  PUSH pid
  JSR_0 "len"
  MOVE
  PUSHBYTE 1
  PUSH pool
  PUSH pid
  PUSH total
  PUSH mine
  JSR "handle.report.pool" 5
  JSR_P "abs" 1             ; 0
  PUSH pool
  JSR_P "cos" 1             ; total linked, mine not
  PUSHBYTE 2
  PUSH pool
  JSR "handle.report.pool" 2
  JSR_P "abs" 1             ; 0
  PUSH total
  JSR_P "abs" 1             ; 41 from the report process
  PUSH total
  PUSHBYTE 50
  MOVE
  PUSHBYTE 3
  PUSH pool
  JSR "handle.report.pool" 2
  JSR_P "abs" 1             ; 0: the report process's total is 50
  PUSHBYTE 4
  PUSH pool
  JSR "handle.report.pool" 2
  JSR_P "abs" 1             ; 0
  PUSH total
  PUSHBYTE 60
  MOVE
  PUSHBYTE 5
  PUSH pool
  JSR "handle.report.pool" 2
  JSR_P "abs" 1             ; 0
  PUSH total
  JSR_P "abs" 1             ; 50 again
  PUSHBYTE 1
  PUSH pool
  PUSH pid
  PUSH total
  JSR "handle.report.pool" 4
  JSR_P "abs" 1             ; -2: two rows for one variable
  PUSHBYTE 1
  PUSH pool
  PUSHINT 999
  PUSH total
  PUSH mine
  JSR "handle.report.pool" 5
  JSR_P "abs" 1             ; -3
  PUSHBYTE 9
  PUSH pool
  JSR "handle.report.pool" 2
  JSR_P "abs" 1             ; -1
  PUSHBYTE 6
  PUSH pool
  PUSH pid
  JSR "handle.report.pool" 3
  JSR_P "abs" 1             ; -1: action 6 takes five arguments
  PUSHBYTE 6
  PUSH pool
  PUSH pid
  PUSHBYTE 2
  PUSH names
  JSR "handle.report.pool" 5
  JSR_P "abs" 1             ; 0
  PUSH pool
  JSR_P "cos" 1             ; title linked, mine not
  JSR_0P "exit"
end
