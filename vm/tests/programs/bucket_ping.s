; send.wait to process @PEER@: sends "ping" and waits for the answer; records the result and
; the pid of the process that answered.
object relno=72 flags=NAMES
symbol w LONG|EXTERN
symbol r LONG|EXTERN
code
  NOP
  PUSH w
  PUSHBYTE @PEER@
  MOVE
  PUSH r
  PUSH w
  PUSHS "ping"
  JSR "send.wait" 2
  MOVE
  PUSH r
  PUSH w
  JSR_P "abs" 2
  JSR_0P "exit"
