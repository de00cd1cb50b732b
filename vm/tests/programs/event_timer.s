; Timers as events: a repeating set.timer fires twice (the clock moved on by "min", which also
; counts the caller's timers), kill.timer removes it but not a timer of another process ("log"(1)
; names one), a set.alarm fires once; timers of 0 seconds or too long are refused.
object relno=72 flags=NAMES
symbol back LONG|ARRAY|EXTERN 12
symbol id LONG|EXTERN
symbol al LONG|EXTERN
symbol c1 LONG|EXTERN
symbol c2 LONG|EXTERN
symbol t1 LONG|EXTERN
symbol other LONG|EXTERN
code
  NOP
  PUSH id
  PUSHBYTE 5
  JSR "set.timer" 1
  MOVE
  PUSH c1
  PUSHBYTE 5
  JSR "min" 1
  MOVE
  PUSH t1
  PUSH back
  JSR "next.event" 1
  MOVE
  PUSH id
  PUSH c1
  PUSH t1
  PUSH back
  JSR_P "abs" 4
  PUSHBYTE 5
  JSR_P "min" 1
  PUSH t1
  PUSH back
  JSR "next.event" 1
  MOVE
  PUSH t1
  PUSH back
  JSR_P "abs" 2
  PUSH other
  PUSHBYTE 1
  JSR "log" 1
  MOVE
  PUSH other
  JSR_P "kill.timer" 1
  PUSH id
  JSR_P "kill.timer" 1
  PUSH c1
  PUSHBYTE 0
  JSR "min" 1
  MOVE
  PUSH al
  PUSHBYTE 3
  JSR "set.alarm" 1
  MOVE
  PUSH c2
  PUSHBYTE 3
  JSR "min" 1
  MOVE
  PUSH t1
  PUSH back
  JSR "next.event" 1
  MOVE
  PUSH c1
  PUSH al
  PUSH c2
  PUSH t1
  PUSH back
  JSR_P "abs" 5
  PUSH c1
  PUSHBYTE 0
  JSR "min" 1
  MOVE
  PUSH id
  PUSHBYTE 0
  JSR "set.timer" 1
  MOVE
  PUSH al
  PUSHLONG 3000000
  JSR "set.alarm" 1
  MOVE
  PUSH c1
  PUSH id
  PUSH al
  JSR_P "abs" 3
  JSR_0P "exit"
