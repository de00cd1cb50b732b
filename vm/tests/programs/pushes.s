; Three pushes, then a built-in call (the stack checks of the tracing build see the depth 3).
object relno=72
code
  NOP
  PUSHBYTE 1
  PUSHBYTE 2
  PUSHBYTE 3
  JSR_0P "abs"
  JSR_0P "exit"
end
