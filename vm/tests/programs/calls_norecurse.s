; A routine without parameters or other symbols may be active several times.
object relno=72 flags=NAMES
symbol depth LONG|EXTERN
function down entry=down
code
  NOP
  F_JSR_0P down
  JSR_0P "exit"
down:
  SUB_TEXT link down
  X_INCR depth
  PUSH depth
  JSR_P "abs" 1
  PUSH depth
  PUSHBYTE 3
  F_CBGE out
  B_JSR_0P down
out:
  RET
link:
  SUB_LINK args= locals=
end
