; "sqrt" (a test built-in) leaves the string-stack top below its base.
object relno=72
code
  NOP
  JSR_0 "sqrt"
  JSR_0P "abs"
  JSR_0P "exit"
