; Concatenation: CAT reusing the string stack, the TTX, TXY and XXY forms, numbers as texts.
object relno=72 flags=NAMES
symbol v STRING|EXTERN 10
symbol w STRING|EXTERN 6
symbol f STRING|FIXED|EXTERN 5
symbol g STRING|FIXED|EXTERN 2
symbol n LONG|EXTERN
code
  NOP
  JSR_0P "abs"             ; the string stack's use at the start
  PUSHS "a"
  PUSHS "b"
  CAT                      ; 'ab' on the string stack
  PUSHS "c"
  PUSHS "d"
  CAT                      ; 'cd' right after it
  CAT                      ; 'abcd' where 'ab' stood
  JSR_0P "abs"             ; 5 bytes more than at the start
  JSR_P "abs" 1
  PUSH v
  PUSHS "abc"
  MOVE
  PUSH v
  PUSHS "x"
  CAT                      ; 'abcx'
  PUSHBYTE 12
  PUSHS "a"
  CAT                      ; '12a'
  PUSHS "p"
  TTX_CAT v                ; 'pabc'
  TXY_CAT v n              ; 'abc0'
  JSR_P "abs" 4
  PUSH w
  PUSHS "ab"
  MOVE
  XXY_CAT w v              ; 'ab' then 'abc': 'ababc' and a zero
  PUSH w
  JSR_P "abs" 1
  PUSH w
  PUSHS "ab"
  MOVE
  PUSH v
  PUSHS "cdefgh"
  MOVE
  XXY_CAT w v              ; 'abcdef', no zero byte
  PUSH f
  PUSHBYTE 0
  PUSHBYTE 0x20
  JSR_P "cos" 3            ; FIXED off for a moment: 'ab' and a zero byte
  PUSH f
  PUSHS "ab"
  MOVE
  PUSH f
  PUSHBYTE 0x20
  PUSHLONG 0x80000
  JSR_P "cos" 3            ; FIXED again, DIRTY_SYM off
  PUSH v
  PUSHS "c"
  MOVE
  XXY_CAT f v              ; 'abc  '
  PUSH g
  PUSHS "xy"
  MOVE
  XXY_CAT g v              ; a FIXED string without a zero byte: unchanged
  PUSH w
  PUSH f
  PUSH g
  JSR_P "abs" 3
  JSR_0P "exit"
