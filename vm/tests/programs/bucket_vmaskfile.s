; Sends to masks nobody listens to: "svc" and "auto" name objects in the mask file, "only" is
; on a line of two fields; then vms.init twice. Records the three results.
object relno=72 flags=NAMES
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol r3 LONG|EXTERN
code
  NOP
  PUSH r1
  PUSHS "job"
  PUSHBYTE 1
  PUSHS "svc"
  PUSHBYTE 0
  JSR "vms.send" 4
  MOVE
  PUSH r2
  PUSHS "job2"
  PUSHBYTE 1
  PUSHS "auto"
  PUSHBYTE 0
  JSR "vms.send" 4
  MOVE
  PUSH r3
  PUSHS "job3"
  PUSHBYTE 1
  PUSHS "only"
  PUSHBYTE 0
  JSR "vms.send" 4
  MOVE
  PUSH r1
  PUSH r2
  PUSH r3
  JSR_P "abs" 3
  JSR_0P "vms.init"
  JSR_0P "vms.init"
  JSR_0P "exit"
