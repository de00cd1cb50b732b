; The test built-in "tan" leaves a stack register out of bounds; "abs" would record after it.
object relno=72
code
  NOP
  JSR_0 "tan"
  JSR_0P "abs"
  JSR_0P "exit"
end
