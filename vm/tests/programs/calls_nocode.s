; A call through the function table to a function of the object that has no code.
object relno=72 flags=NAMES
function none
code
  NOP
  S_JSR_0P none
  JSR_0P "abs"
  JSR_0P "exit"
