; Sends the buckets "@T@1" and "@T@2" to process @R@ and records both results.
object relno=72 flags=NAMES
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
code
  NOP
  PUSH r1
  PUSHBYTE @R@
  PUSHS "@T@1"
  JSR "send.bucket" 2
  MOVE
  PUSH r2
  PUSHBYTE @R@
  PUSHS "@T@2"
  JSR "send.bucket" 2
  MOVE
  PUSH r1
  PUSH r2
  JSR_P "abs" 2
  JSR_0P "exit"
