; Binding: a STRING and a LONG by reference, a LONG by value, three arguments for two
; parameters, an array element for a scalar parameter, and a local STRING returned as a copy.
object relno=72 flags=NAMES
symbol s STRING|EXTERN 8
symbol n LONG|EXTERN
symbol k LONG|EXTERN
symbol r STRING|EXTERN 8
symbol sa STRING|ARRAY|FIXED|EXTERN 4 2
symbol ps STRING 8
symbol pn LONG
symbol pk LONG
symbol q LONG
symbol e STRING 4
symbol loc STRING 6
function change entry=change
function two entry=two
function elem entry=elem
function local entry=local
code
  NOP
  PUSH s
  PUSHS "abc"
  MOVE
  PUSH n
  PUSHBYTE 1
  MOVE
  PUSH k
  PUSHBYTE 1
  MOVE
  PUSH s
  PUSH n
  PUSH k
  F_JSR_P 3 change         ; change(&s, &n, k)
  PUSH s
  PUSH n
  PUSH k
  JSR_P "abs" 3            ; the caller sees s and n changed, k not
  PUSHBYTE 5
  PUSHBYTE 6
  PUSHBYTE 7
  F_JSR 3 two              ; two of three arguments bound: 5 + 6
  JSR_P "abs" 1
  PUSHBYTE 1
  PUSHBYTE 2
  POFF sa                  ; sa(2) as a whole
  PUSHS "wxyz"
  MOVE
  PUSHBYTE 2
  PUSHBYTE 2
  POFF sa                  ; an element view for a STRING parameter
  F_JSR 1 elem
  JSR_P "abs" 1
  F_JSR_0 local            ; a copy of the local on the string stack
  F_JSR_0 local            ; the local changed meanwhile: the first copy did not
  JSR_P "abs" 2
  JSR_0P "exit"
change:
  SUB_TEXT changelink change
  PUSH ps
  PUSHS "changed"
  MOVE
  PUSH pn
  PUSHBYTE 42
  MOVE
  PUSH pk
  PUSHBYTE 43
  MOVE
  RET
changelink:
  SUB_LINK args=&ps,&pn,pk locals=
two:
  SUB_TEXT twolink two
  TXY_ADD pn q
  RET
twolink:
  SUB_LINK args=pn,q locals=
elem:
  SUB_TEXT elemlink elem
  PUSH e
  RET
elemlink:
  SUB_LINK args=e locals=
local:
  SUB_TEXT locallink local
  X_INCR pk
  PUSH loc
  PUSHS "loc"
  PUSH pk
  CAT
  MOVE
  PUSH loc
  RET
locallink:
  SUB_LINK args= locals=loc
end
