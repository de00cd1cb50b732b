; The 24 call instructions: F_, B_, I_ and S_ calls of 4GL routines (with and without a count,
; as functions and as procedures), an S_ call of a routine of another object through
; link_function, and the eight built-in call forms. "abs" records what each call left.
object relno=72 flags=NAMES
symbol a LONG
symbol b LONG
symbol c LONG
symbol d LONG
symbol v LONG
symbol w LONG
symbol ptr LONG|EXTERN
dll otsdll0001
function any entry=any
function add2 entry=add2
function seven entry=seven
function show entry=show
function hello entry=hello
function fadd entry=fadd
function fseven entry=fseven
function fshow entry=fshow
function fhello entry=fhello
function triple EXTERN
code
  NOP
  F_BRA main
any:                       ; code offset 3: the target of the I_ calls
  SUB_TEXT anylink any
  PUSHS "any"
  JSR_P "abs" 1
  PUSHBYTE 7
  RET
anylink:
  SUB_LINK args= locals=
add2:
  SUB_TEXT addlink add2
  TXY_ADD a b
  RET
addlink:
  SUB_LINK args=a,b locals=
seven:
  SUB_TEXT sevenlink seven
  PUSHBYTE 7
  RET
sevenlink:
  SUB_LINK args= locals=
show:
  SUB_TEXT showlink show
  PUSH v
  JSR_P "abs" 1
  RET
showlink:
  SUB_LINK args=v locals=
hello:
  SUB_TEXT hellolink hello
  PUSHS "hello"
  JSR_P "abs" 1
  RET
hellolink:
  SUB_LINK args= locals=
main:
  JSR_0P "abs"             ; the depth at the start
  PUSHBYTE 2
  PUSHBYTE 3
  B_JSR 2 add2
  B_JSR_0 seven
  JSR_P "abs" 2            ; 5 7
  PUSHBYTE 9
  B_JSR_P 1 show           ; 9
  B_JSR_0P hello
  PUSHBYTE 4
  PUSHBYTE 5
  F_JSR 2 fadd
  F_JSR_0 fseven
  JSR_P "abs" 2            ; 9 8
  PUSHBYTE 10
  F_JSR_P 1 fshow          ; 10
  F_JSR_0P fhello
  PUSH ptr
  PUSHBYTE 3
  MOVE
  PUSHBYTE 1
  PUSHBYTE 2
  I_JSR 2 ptr              ; any: the arguments give way to its result
  I_JSR_0 ptr
  JSR_P "abs" 2            ; 7 7
  PUSHBYTE 1
  I_JSR_P 1 ptr
  I_JSR_0P ptr
  PUSHBYTE 20
  PUSHBYTE 22
  S_JSR 2 add2
  S_JSR_0 seven
  PUSHBYTE 5
  S_JSR 1 triple           ; in otsdll0001
  JSR_P "abs" 3            ; 42 7 15
  PUSHBYTE 11
  S_JSR_P 1 show
  S_JSR_0P hello
  JSR_0P "abs"             ; the depth of the start again
  PUSHBYTE 1
  PUSHBYTE 2
  PUSHBYTE 3
  JSR "sin" 3
  JSR_0 "sin"
  PUSHBYTE 4
  PUSHBYTE 5
  JSR_P "sin" 2
  JSR_0P "sin"
  PUSHBYTE 6
  JSR_B "sin" 1
  JSR_0_B "sin"
  PUSHBYTE 7
  PUSHBYTE 8
  JSR_P_B "sin" 2
  JSR_0P_B "sin"
  JSR_P "abs" 4            ; 6 0 6 0
  JSR_0P "abs"
  JSR_0P "exit"
fadd:
  SUB_TEXT faddlink fadd
  TXY_ADD c d
  RET
faddlink:
  SUB_LINK args=c,d locals=
fseven:
  SUB_TEXT fsevenlink fseven
  PUSHBYTE 8
  RET
fsevenlink:
  SUB_LINK args= locals=
fshow:
  SUB_TEXT fshowlink fshow
  PUSH w
  JSR_P "abs" 1
  RET
fshowlink:
  SUB_LINK args=w locals=
fhello:
  SUB_TEXT fhellolink fhello
  PUSHS "fhello"
  JSR_P "abs" 1
  RET
fhellolink:
  SUB_LINK args= locals=
end
