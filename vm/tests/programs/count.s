; Records its pid four times through the test built-in "abs", then ends.
object relno=72
code
  NOP
  JSR_0P "abs"
  JSR_0P "abs"
  JSR_0P "abs"
  JSR_0P "abs"
  JSR_0P "exit"
