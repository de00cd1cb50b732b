; A routine called through the function table (S_JSR) and a LINE in it, for the flow, call
; point and LINE traces.
object relno=72 flags=NAMES
symbol r LONG|EXTERN
symbol n LONG
function sq entry=sq
string src "flow.4gl"
code
  NOP
  LINE 2 src
  PUSH r
  PUSHBYTE 3
  S_JSR 1 sq
  MOVE
  JSR_0P "exit"
sq:
  SUB_TEXT link sq
  LINE 7 src
  TXY_MUL n n
  RET
link:
  SUB_LINK args=n locals=
end
