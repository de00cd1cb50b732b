; A routine with a parameter that calls itself.
object relno=72 flags=NAMES
symbol a LONG
function again entry=again
code
  NOP
  PUSHBYTE 1
  F_JSR_P 1 again
  JSR_0P "exit"
again:
  SUB_TEXT link again
  PUSH a
  JSR_P "abs" 1
  PUSH a
  B_JSR_P 1 again
  RET
link:
  SUB_LINK args=a locals=
end
