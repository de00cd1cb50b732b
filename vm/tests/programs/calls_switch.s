; SWITCH_T: a direct table (L 10, S 5, N 4 with one empty entry, no default: it falls
; through) and searched tables of LONG, DOUBLE and text cases. Each routine takes its selector
; from the top of the stack and records the case it chose (99: the default).
object relno=72 flags=NAMES
double half 1.5
double twohalf 2.5
function direct entry=direct
function longs entry=longs
function doubles entry=doubles
function texts entry=texts
code
  NOP
  PUSHBYTE 10
  F_JSR_P 1 direct         ; entry 0
  PUSHBYTE 15
  F_JSR_P 1 direct         ; 1
  PUSHBYTE 20
  F_JSR_P 1 direct         ; 2
  PUSHBYTE 12
  F_JSR_P 1 direct         ; not a multiple of 5
  PUSHBYTE 5
  F_JSR_P 1 direct         ; below the table
  PUSHBYTE 25
  F_JSR_P 1 direct         ; an entry with offset 0
  PUSHBYTE 30
  F_JSR_P 1 direct         ; past the table
  PUSHBYTE 7
  F_JSR_P 1 longs
  PUSHBYTE 8
  F_JSR_P 1 longs
  PUSHINT 300
  F_JSR_P 1 longs
  PUSHS "300"
  F_JSR_P 1 longs          ; a text selector is read as its number, not as raw bytes
  PUSHFP 2.50000005
  F_JSR_P 1 doubles        ; within 1e-07
  PUSHFP 2.5000002
  F_JSR_P 1 doubles        ; 2e-07 away
  PUSHFP 1.5
  F_JSR_P 1 doubles
  PUSHS "AB "
  F_JSR_P 1 texts          ; the constant AB is smaller
  PUSHS "CD"
  F_JSR_P 1 texts
  PUSHBYTE 12
  F_JSR_P 1 texts          ; a LONG selector as its text
  JSR_0P "exit"
direct:
  SUB_TEXT directlink direct
  F_BRA directgo
d0:
  PUSHBYTE 0
  JSR_P "abs" 1
  RET
d1:
  PUSHBYTE 1
  JSR_P "abs" 1
  RET
d2:
  PUSHBYTE 2
  JSR_P "abs" 1
  RET
directgo:
  SWITCH_T top kind=0 low=10 step=5 case=:d0 case=:d1 case=:d2 case=:0
  PUSHBYTE 99
  JSR_P "abs" 1
  RET
directlink:
  SUB_LINK args= locals=
longs:
  SUB_TEXT longslink longs
  F_BRA longsgo
l1:
  PUSHBYTE 1
  JSR_P "abs" 1
  RET
l7:
  PUSHBYTE 7
  JSR_P "abs" 1
  RET
l300:
  PUSHINT 300
  JSR_P "abs" 1
  RET
ldef:
  PUSHBYTE 99
  JSR_P "abs" 1
  RET
longsgo:
  SWITCH_T top kind=8 default=ldef case=1:l1 case=7:l7 case=300:l300
longslink:
  SUB_LINK args= locals=
doubles:
  SUB_TEXT doubleslink doubles
  F_BRA doublesgo
dhalf:
  PUSHFP 1.5
  JSR_P "abs" 1
  RET
dtwo:
  PUSHFP 2.5
  JSR_P "abs" 1
  RET
doublesgo:
  SWITCH_T top kind=11 case=half:dhalf case=twohalf:dtwo
  PUSHBYTE 99
  JSR_P "abs" 1
  RET
doubleslink:
  SUB_LINK args= locals=
texts:
  SUB_TEXT textslink texts
  F_BRA textsgo
t12:
  PUSHS "12"
  JSR_P "abs" 1
  RET
tab:
  PUSHS "AB"
  JSR_P "abs" 1
  RET
tcd:
  PUSHS "CD"
  JSR_P "abs" 1
  RET
textsgo:
  SWITCH_T top kind=4 case="12":t12 case="AB":tab case="CD":tcd
  PUSHBYTE 99
  JSR_P "abs" 1
  RET
textslink:
  SUB_LINK args= locals=
end
