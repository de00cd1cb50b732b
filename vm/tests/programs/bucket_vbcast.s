; Sends "@T@" with pid 0 to the listeners of "@M@", then "nobody" with pid 0 and an empty mask;
; records both results (the last receiver, and 0).
object relno=72 flags=NAMES
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
code
  NOP
  PUSH r1
  PUSHS "@T@"
  PUSHBYTE 7
  PUSHS "@M@"
  PUSHBYTE 0
  JSR "vms.send" 4
  MOVE
  PUSH r2
  PUSHS "nobody"
  PUSHBYTE 7
  PUSHS ""
  PUSHBYTE 0
  JSR "vms.send" 4
  MOVE
  PUSH r1
  PUSH r2
  JSR_P "abs" 2
  JSR_0P "exit"
