; Records its session.
object relno=72 flags=NAMES
code
  NOP
  JSR_0P "abs"
  JSR_0P "exit"
end
