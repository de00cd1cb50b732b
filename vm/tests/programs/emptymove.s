; MOVE on the empty symbol stack.
object relno=72
code
  NOP
  MOVE
  JSR_0P "exit"
