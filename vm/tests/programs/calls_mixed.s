; Plain LONG parameters before ones that the full entry binds: a STRING by value, a LONG from a
; DOUBLE argument (a kind error after the LONGs are bound), and the same routine called again.
object relno=72 flags=NAMES
symbol d DOUBLE|EXTERN
symbol pa LONG
symbol pb LONG
symbol ps STRING 4
function mix entry=mix
function kinds entry=kinds
code
  NOP
  PUSHBYTE 5
  PUSHBYTE 6
  PUSHS "ab"
  F_JSR_P 3 mix            ; pa, pb plain; ps a STRING
  PUSHBYTE 7
  PUSHBYTE 8
  PUSHS "cd"
  F_JSR_P 3 mix            ; again, other values
  PUSHBYTE 9
  PUSH d
  F_JSR_P 2 kinds          ; pa plain, then a DOUBLE for the LONG pb
  JSR_0P "exit"
mix:
  SUB_TEXT mixlink mix
  PUSH pa
  PUSH pb
  PUSH ps
  JSR_P "abs" 3
  RET
mixlink:
  SUB_LINK args=pa,pb,ps locals=
kinds:
  SUB_TEXT kindslink kinds
  PUSH pa
  JSR_P "abs" 1
  RET
kindslink:
  SUB_LINK args=pa,pb locals=
end
