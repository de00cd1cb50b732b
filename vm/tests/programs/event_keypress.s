; Waits for the next event (a key press from the display server), records it ("abs"), sends it
; back to itself and records what the second next.event gives.
object relno=72 flags=NAMES
symbol back LONG|ARRAY|EXTERN 12
symbol again LONG|ARRAY|EXTERN 12
symbol me LONG|EXTERN
symbol t LONG|EXTERN
code
  NOP
  PUSH me
  JSR_0 "max"
  MOVE
  PUSH t
  PUSH back
  JSR "next.event" 1
  MOVE
  PUSH t
  PUSH back
  JSR_P "abs" 2
  PUSH back
  PUSH me
  JSR_P "send.event" 2
  PUSH again
  JSR_P "next.event" 1
  PUSH again
  JSR_P "abs" 1
  JSR_0P "exit"
