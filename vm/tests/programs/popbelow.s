; A procedure call that takes three arguments from an empty stack: the top falls below the base.
object relno=72
code
  NOP
  JSR_P "sin" 3
  JSR_0P "abs"
  JSR_0P "exit"
end
