; One argument for a routine of two parameters.
object relno=72 flags=NAMES
symbol a LONG
symbol b LONG
function pair entry=pair
code
  NOP
  PUSHBYTE 1
  F_JSR_P 1 pair
  JSR_0P "exit"
pair:
  SUB_TEXT link pair
  PUSH a
  JSR_P "abs" 1
  RET
link:
  SUB_LINK args=a,b locals=
end
