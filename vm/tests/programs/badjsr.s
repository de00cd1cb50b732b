; An indirect call through a LONG whose value lies outside the object's code.
object relno=72
symbol target LONG|EXTERN
code
  NOP
  PUSH target
  PUSHLONG 5000
  MOVE
  I_JSR_0P target
  JSR_0P "exit"
