; The least program: it ends itself through the exit built-in.
object relno=72
code
  NOP
  JSR_0P "exit"
