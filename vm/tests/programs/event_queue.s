; An event sent to the caller itself comes back: send.event of a key press, peek.event twice,
; pending.events, next.event, and a peek.event that finds the queue empty again (pending 0).
; "max" gives the caller's pid, "abs" records what the program saw.
object relno=72 flags=NAMES
symbol ev LONG|ARRAY|EXTERN 12
symbol back LONG|ARRAY|EXTERN 12
symbol me LONG|EXTERN
symbol sent LONG|EXTERN
symbol p1 LONG|EXTERN
symbol p2 LONG|EXTERN
symbol n LONG|EXTERN
symbol t LONG|EXTERN
symbol left LONG|EXTERN
code
  NOP
  PUSH me
  JSR_0 "max"
  MOVE
  ; ev = {4, 11, 12, 13, 14, 15, 16, 17}
  PUSHBYTE 1
  POFF ev
  PUSHBYTE 4
  MOVE
  PUSHBYTE 2
  POFF ev
  PUSHBYTE 11
  MOVE
  PUSHBYTE 3
  POFF ev
  PUSHBYTE 12
  MOVE
  PUSHBYTE 4
  POFF ev
  PUSHBYTE 13
  MOVE
  PUSHBYTE 5
  POFF ev
  PUSHBYTE 14
  MOVE
  PUSHBYTE 6
  POFF ev
  PUSHBYTE 15
  MOVE
  PUSHBYTE 7
  POFF ev
  PUSHBYTE 16
  MOVE
  PUSHBYTE 8
  POFF ev
  PUSHBYTE 17
  MOVE
  PUSH sent
  PUSH ev
  PUSH me
  JSR "send.event" 2
  MOVE
  PUSH p1
  JSR_0 "peek.event"
  MOVE
  PUSH p2
  PUSH back
  JSR "peek.event" 1
  MOVE
  PUSH t
  JSR_0 "pending.events"
  MOVE
  PUSH n
  PUSH back
  JSR "next.event" 1
  MOVE
  PUSH left
  JSR_0 "pending.events"
  MOVE
  PUSH sent
  PUSH p1
  PUSH p2
  PUSH t
  PUSH n
  PUSH left
  JSR_P "abs" 6
  PUSH back
  JSR_P "abs" 1
  JSR_0P "exit"
