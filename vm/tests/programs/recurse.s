; Calls itself until the address stack is full.
object relno=72
code
  NOP
top:
  B_JSR_0 top
