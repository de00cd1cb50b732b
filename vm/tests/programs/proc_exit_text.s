; Records its pid, leaves an exit text for its parent ("tan" sets it) and ends.
object relno=72
code
  NOP
  JSR_0P "abs"
  PUSHS "bye"
  JSR_P "tan" 1
  JSR_0P "exit"
