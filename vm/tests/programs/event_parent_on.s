; A parent that enables process events with select.event.input(0, mask), waits ("sqrt") until
; its child has ended and counts its pending events; then takes the process event.
object relno=72 flags=NAMES
symbol back LONG|ARRAY|EXTERN 12
symbol n LONG|EXTERN
code
  NOP
  PUSHBYTE 0
  PUSHLONG 0x10000
  JSR_P "select.event.input" 2
  JSR_0P "sqrt"
  PUSH n
  JSR_0 "pending.events"
  MOVE
  PUSH n
  JSR_P "abs" 1
  PUSH back
  JSR_P "next.event" 1
  PUSH back
  JSR_P "abs" 1
  JSR_0P "exit"
