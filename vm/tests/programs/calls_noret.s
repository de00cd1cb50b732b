; A routine that leaves no value, called as a function.
object relno=72 flags=NAMES
function nothing entry=nothing
code
  NOP
  F_JSR_0 nothing
  JSR_P "abs" 1
  JSR_0P "exit"
nothing:
  SUB_TEXT link nothing
  RET
link:
  SUB_LINK args= locals=
end
