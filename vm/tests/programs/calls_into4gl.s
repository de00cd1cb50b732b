; A built-in that calls 4GL code: "exp" (offset of the routine, its arguments) pushes a frame for
; the routine at code offset 3; its return comes back after the built-in's call.
object relno=72 flags=NAMES
symbol a LONG
symbol b LONG
function mul entry=mul
code
  NOP
  F_BRA main
mul:
  SUB_TEXT link mul
  TXY_MUL a b
  RET
link:
  SUB_LINK args=a,b locals=
main:
  PUSHBYTE 9
  PUSHBYTE 3
  PUSHBYTE 6
  PUSHBYTE 7
  JSR "exp" 3              ; exp(3, 6, 7): mul(6, 7) into the first argument's entry
  JSR_P "abs" 2            ; 9 42
  JSR_0P "exit"
end
