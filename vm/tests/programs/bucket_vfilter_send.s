; Sends "three" (type 3) and then "five" (type 5) to process @R@; after each send "cos"
; records the state of @R@ and "abs" the result of the send.
object relno=72 flags=NAMES
symbol r LONG|EXTERN
code
  NOP
  PUSH r
  PUSHS "three"
  PUSHBYTE 3
  PUSHS ""
  PUSHBYTE @R@
  JSR "vms.send" 4
  MOVE
  PUSHBYTE @R@
  JSR_P "cos" 1
  PUSH r
  JSR_P "abs" 1
  PUSH r
  PUSHS "five"
  PUSHBYTE 5
  PUSHS ""
  PUSHBYTE @R@
  JSR "vms.send" 4
  MOVE
  PUSHBYTE @R@
  JSR_P "cos" 1
  PUSH r
  JSR_P "abs" 1
  JSR_0P "exit"
