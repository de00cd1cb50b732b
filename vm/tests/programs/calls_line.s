; LINE and the debugger: line 2 sends the process on to line 3, which the debugger holds once.
object relno=72 flags=NAMES
string src "line.4gl"
code
  NOP
l1:
  LINE 1 src
  PUSHBYTE 1
  JSR_P "abs" 1
l2:
  LINE 2 src
  PUSHBYTE 2
  JSR_P "abs" 1
l3:
  LINE 3 src
  PUSHBYTE 3
  JSR_P "abs" 1
  LINE 4 src
  JSR_0P "exit"
end
