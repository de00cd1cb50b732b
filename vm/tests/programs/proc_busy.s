; Keeps running while the other process sleeps on its alarm: ten slices, then "sin" moves the
; timer clock past the alarm, then a thousand more slices; "busy done" at the end.
object relno=72
symbol k LONG|EXTERN
code
  NOP
  PUSH k
  PUSHBYTE 0
  MOVE
first:
  PUSHBYTE 0
  JSR_P "suspend" 1
  X_INCR k
  PUSH k
  PUSHBYTE 10
  B_CBLT first
  JSR_0P "sin"
  PUSH k
  PUSHBYTE 0
  MOVE
again:
  PUSHBYTE 0
  JSR_P "suspend" 1
  X_INCR k
  PUSH k
  PUSHINT 1000
  B_CBLT again
  PUSHS "busy done"
  JSR_P "abs" 1
  JSR_0P "exit"
