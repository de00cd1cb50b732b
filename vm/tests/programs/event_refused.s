; What send.event refuses: pid 0, a type without a layout (13), one argument; then a list-box
; event with -5 and with 70000 in its 16-bit field, select.event.input with a window and for
; the caller itself, and send.signal. "abs" records, "max" is the caller's pid, "log"(0) its
; signal mask.
object relno=72 flags=NAMES
symbol ev LONG|ARRAY|EXTERN 12
symbol back LONG|ARRAY|EXTERN 12
symbol me LONG|EXTERN
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol r3 LONG|EXTERN
symbol r4 LONG|EXTERN
symbol m1 LONG|EXTERN
symbol m2 LONG|EXTERN
code
  NOP
  PUSH me
  JSR_0 "max"
  MOVE
  PUSHBYTE 1
  POFF ev
  PUSHLONG 4
  MOVE
  PUSHBYTE 2
  POFF ev
  PUSHLONG 1
  MOVE
  PUSHBYTE 3
  POFF ev
  PUSHLONG 2
  MOVE
  PUSHBYTE 4
  POFF ev
  PUSHLONG 3
  MOVE
  PUSH r1
  PUSH ev
  PUSHBYTE 0
  JSR "send.event" 2
  MOVE
  PUSHBYTE 1
  POFF ev
  PUSHBYTE 13
  MOVE
  PUSH r2
  PUSH ev
  PUSH me
  JSR "send.event" 2
  MOVE
  PUSH r3
  PUSH ev
  JSR "send.event" 1
  MOVE
  PUSH r4
  JSR_0 "pending.events"
  MOVE
  PUSH r1
  PUSH r2
  PUSH r3
  PUSH r4
  JSR_P "abs" 4
  PUSHBYTE 1
  POFF ev
  PUSHLONG 23
  MOVE
  PUSHBYTE 2
  POFF ev
  PUSHLONG 1
  MOVE
  PUSHBYTE 3
  POFF ev
  PUSHLONG 2
  MOVE
  PUSHBYTE 4
  POFF ev
  PUSHLONG 3
  MOVE
  PUSHBYTE 5
  POFF ev
  PUSHNEGL 5
  MOVE
  PUSH r1
  PUSH ev
  PUSH me
  JSR "send.event" 2
  MOVE
  PUSH r2
  PUSH back
  JSR "next.event" 1
  MOVE
  PUSH r1
  PUSH r2
  PUSH back
  JSR_P "abs" 3
  PUSHBYTE 5
  POFF ev
  PUSHLONG 70000
  MOVE
  PUSH ev
  PUSH me
  JSR_P "send.event" 2
  PUSH back
  JSR_P "next.event" 1
  PUSH back
  JSR_P "abs" 1
  PUSHBYTE 7
  PUSHBYTE 99
  JSR_P "select.event.input" 2
  PUSHBYTE 0
  PUSHLONG 0x30000
  JSR_P "select.event.input" 2
  PUSH m1
  PUSHBYTE 0
  JSR "log" 1
  MOVE
  PUSHBYTE 0
  PUSHLONG 0x10000
  JSR_P "select.event.input" 2
  PUSH m2
  PUSHBYTE 0
  JSR "log" 1
  MOVE
  PUSH m1
  PUSH m2
  JSR_P "abs" 2
  PUSHBYTE 1
  PUSHBYTE 2
  PUSHBYTE 3
  JSR_P "send.signal" 3
  JSR_0P "exit"
