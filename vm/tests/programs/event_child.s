; A child that ends after a few instructions.
object relno=72
code
  NOP
  NOP
  NOP
  JSR_0P "exit"
