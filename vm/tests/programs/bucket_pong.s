; Waits for a bucket, records it and answers its sender with "pong".
object relno=72 flags=NAMES
symbol from LONG|EXTERN
symbol got STRING|EXTERN 40
code
  NOP
  PUSH got
  PUSH from
  JSR "receive.bucket$" 1
  MOVE
  PUSH from
  PUSH got
  JSR_P "abs" 2
  PUSH from
  PUSHS "pong"
  JSR_P "send.bucket" 2
  JSR_0P "exit"
