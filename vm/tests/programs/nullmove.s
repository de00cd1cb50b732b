; A MOVE whose source is a BASED string that was never based: it has no contents.
object relno=72 flags=NAMES
symbol x STRING|EXTERN 10
symbol b STRING|BASED|EXTERN 10
code
  NOP
  PUSH x
  PUSH b
  MOVE
  JSR_0P "abs"
  JSR_0P "exit"
end
