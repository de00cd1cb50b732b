; The code ends without a return or an exit: the next instruction would lie past its end.
object relno=72
code
  NOP
  NOP
