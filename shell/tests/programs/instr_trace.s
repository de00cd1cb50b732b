; One instruction of each traced family: the PUSH forms, and CALC_TTT (ADD), CALC_TT (NEG),
; CALC_TTX (TTX_SUB), CALC_TXY (TXY_MUL), CALC_TX (TX_INCR), CALC_XXY (XXY_ADD) and CALC_XX
; (X_DECR); a concatenation and a move, which have no such trace. Line 20 when a is 6 and b 4
; at the end.
object relno=72 flags=NAMES
symbol a LONG|EXTERN
symbol b LONG|EXTERN
symbol s STRING|EXTERN 4
string src "trace.4gl"
code
  NOP
  LINE 10 src
  PUSH a
  PUSHBYTE 6
  MOVE                    ; a := 6
  PUSH b
  PUSHBYTE 7
  PUSHNEGB 2
  ADD
  MOVE                    ; b := 7 + -2 = 5
  PUSH a
  NEG
  POP
  PUSH a
  TTX_SUB b
  POP
  TXY_MUL a b
  POP
  TX_INCR a
  POP
  XXY_ADD a b             ; a := 11
  X_DECR b                ; b := 4
  PUSH s
  PUSHS "x"
  TTX_CAT s
  MOVE
  PUSH a
  PUSHBYTE 11
  CBNE wrong
  PUSH b
  PUSHBYTE 4
  CBNE wrong
  LINE 20 src
  JSR_0P "exit"
wrong:
  LINE 90 src
  JSR_0P "exit"
