; Calls "sqrt" until it answers non-zero (the test's look at another process), then ends.
object relno=72 flags=NAMES
code
  NOP
again:
  JSR_0 "sqrt"
  PUSHBYTE 0
  CBEQ again
  JSR_0P "exit"
end
