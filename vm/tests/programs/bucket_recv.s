; Receives @N@ buckets, recording each with its sender through the test built-in "abs"; it
; waits while its queue is empty.
object relno=72 flags=NAMES
symbol from LONG|EXTERN
symbol got STRING|EXTERN 40
symbol n LONG|EXTERN
code
  NOP
  PUSH n
  PUSHBYTE 0
  MOVE
again:
  PUSH got
  PUSH from
  JSR "receive.bucket$" 1
  MOVE                    ; got := receive.bucket$(from)
  PUSH from
  PUSH got
  JSR_P "abs" 2
  X_INCR n
  PUSH n
  PUSHBYTE @N@
  B_CBLT again
  JSR_0P "exit"
