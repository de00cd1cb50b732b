; A subscript past the first dimension of a 3 x 4 LONG array.
object relno=72 flags=NAMES
symbol la LONG|ARRAY|EXTERN 4 3
code
  NOP
  PUSHBYTE 4
  PUSHBYTE 1
  POFF la
  JSR_P "abs" 1
  JSR_0P "exit"
