; Runs for ever (until it is killed): records its pid once, then loops.
object relno=72
code
  NOP
  JSR_0P "abs"
top:
  NOP
  BRA top
