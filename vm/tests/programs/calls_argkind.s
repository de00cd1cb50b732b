; A LONG argument for a STRING parameter.
object relno=72 flags=NAMES
symbol txt STRING 4
function name entry=name
code
  NOP
  PUSHBYTE 1
  F_JSR_P 1 name
  JSR_0P "exit"
name:
  SUB_TEXT link name
  PUSH txt
  JSR_P "abs" 1
  RET
link:
  SUB_LINK args=txt locals=
end
