; An indirect call through a LONG whose value lies inside the code but within an instruction.
object relno=72
symbol target LONG|EXTERN
code
  NOP
  PUSH target
  PUSHBYTE 2
  MOVE
  I_JSR_0P target
  JSR_0P "exit"
