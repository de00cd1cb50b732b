; A routine entered through SUB_LINK: it could not return, so it is refused.
object relno=72 flags=NAMES
code
  NOP
  F_JSR_0P old
  JSR_P "abs" 1
  JSR_0P "exit"
old:
  SUB_LINK
  JSR_0P "abs"
  RET
end
