; Sends a bucket, a send.wait and a vms message to the pid 99 that does not exist; "exp"
; records the memory in use around each, "abs" the results.
object relno=72 flags=NAMES
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol r3 LONG|EXTERN
symbol w LONG|EXTERN
code
  NOP
  JSR_0P "exp"
  PUSH r1
  PUSHBYTE 99
  PUSHS "lost"
  JSR "send.bucket" 2
  MOVE
  JSR_0P "exp"
  PUSH w
  PUSHBYTE 99
  MOVE
  PUSH r2
  PUSH w
  PUSHS "lost"
  JSR "send.wait" 2
  MOVE
  JSR_0P "exp"
  PUSH r3
  PUSHS "lost"
  PUSHBYTE 1
  PUSHS ""
  PUSHBYTE 99
  JSR "vms.send" 4
  MOVE
  JSR_0P "exp"
  PUSH r1
  PUSH r2
  PUSH r3
  PUSH w
  JSR_P "abs" 4
  JSR_0P "exit"
