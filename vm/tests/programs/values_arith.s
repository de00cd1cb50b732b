; Arithmetic in its operand forms: LONG wrapping, truncating DIV and MOD, the DOUBLE results,
; the in-place forms keeping X's type, and the unary forms. "abs" records the results.
object relno=72 flags=NAMES
symbol a LONG|EXTERN
symbol b LONG|EXTERN
symbol x DOUBLE|EXTERN
symbol y DOUBLE|EXTERN
code
  NOP
  PUSHLONG 2147483647
  PUSHBYTE 1
  ADD                      ; wraps
  PUSHNEGB 7
  PUSHBYTE 2
  DIV                      ; -3
  PUSHNEGB 7
  PUSHBYTE 2
  MOD                      ; -1
  PUSHBYTE 1
  PUSHFP 0.5
  ADD                      ; DOUBLE 1.5
  PUSHFP -7.5
  PUSHBYTE 2
  MOD                      ; fmod: -1.5
  PUSHLONG 0x80000000
  PUSHNEGB 1
  DIV                      ; INT_MIN / -1
  PUSHLONG 0x80000000
  PUSHNEGB 1
  MOD
  PUSHINT 50000
  PUSHINT 50000
  MUL                      ; the low 32 bits
  JSR_P "abs" 8
  PUSH a
  PUSHBYTE 5
  MOVE
  PUSH b
  PUSHBYTE 3
  MOVE
  PUSH x
  PUSHFP 2.9
  MOVE
  PUSH y
  PUSHFP 1e12
  MOVE
  TXY_SUB a b              ; 2
  TXY_MOD a b              ; 2
  PUSHBYTE 10
  TTX_MUL b                ; 30
  PUSHBYTE 10
  TTX_DIV x                ; DOUBLE 10 / 2.9
  TX_NEG a
  TX_INCR x
  TX_DECR b
  PUSHNEGB 3
  NEG
  PUSHLONG 0x80000000
  NEG                      ; stays INT_MIN
  PUSHFP 0.5
  INCR
  PUSHBYTE 0
  DECR
  JSR_P "abs" 11
  XXY_ADD a x              ; 5 + 2.9 stored as LONG 7
  XXY_MUL b b              ; 9
  XXY_ADD x a              ; 2.9 + 7 stays DOUBLE
  X_NEG b
  X_INCR a
  X_DECR x
  PUSH a
  PUSH b
  PUSH x
  JSR_P "abs" 3
  XXY_ADD a y              ; 8 + 1e12: out of range
  XXY_SUB b a
  PUSH a
  PUSH b
  JSR_P "abs" 2
  JSR_0P "exit"
