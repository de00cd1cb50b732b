; wait without children, with the no-wait flag, for each child while signal 5 is on, and for
; all children while it is off (the last one's pid and exit text).
object relno=72
symbol cpid LONG|EXTERN
code
  NOP
  PUSH cpid
  PUSHBYTE 0
  JSR "wait" 2
  JSR_P "abs" 1
  PUSH cpid
  JSR_P "abs" 1
  PUSHS "otsprc0013"
  JSR "activate" 1
  JSR_P "abs" 1
  PUSH cpid
  PUSHBYTE 1
  JSR "wait" 2
  JSR_P "abs" 1
  PUSH cpid
  JSR_P "abs" 1
  PUSH cpid
  PUSHBYTE 0
  JSR "wait" 2
  JSR_P "abs" 1
  PUSH cpid
  JSR_P "abs" 1
; signal 5 on: wait returns at each child.
  PUSHBYTE 5
  PUSHBYTE 2
  JSR_P "signal" 2
  PUSHS "otsprc0013"
  JSR "activate" 1
  JSR_P "abs" 1
  PUSHS "otsprc0013"
  JSR "activate" 1
  JSR_P "abs" 1
  PUSH cpid
  PUSHBYTE 0
  JSR "wait" 2
  PUSH cpid
  JSR_P "abs" 2
  PUSH cpid
  PUSHBYTE 0
  JSR "wait" 2
  PUSH cpid
  JSR_P "abs" 2
; signal 5 off: one wait for both.
  PUSHBYTE 5
  PUSHBYTE 1
  JSR_P "signal" 2
  PUSHS "otsprc0013"
  JSR "activate" 1
  JSR_P "abs" 1
  PUSHS "otsprc0013"
  JSR "activate" 1
  JSR_P "abs" 1
  PUSH cpid
  PUSHBYTE 0
  JSR "wait" 2
  PUSH cpid
  JSR_P "abs" 2
  PUSHS "done"
  JSR_P "abs" 1
  JSR_0P "exit"
