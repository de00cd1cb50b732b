; A string array into a string array of another number of dimensions.
object relno=72 flags=NAMES
symbol a1 STRING|ARRAY|FIXED|EXTERN 3 2
symbol a2 STRING|ARRAY|FIXED|EXTERN 3 2 2
code
  NOP
  PUSH a2
  PUSH a1
  MOVE
  JSR_0P "abs"
  JSR_0P "exit"
