; A DOUBLE array into a LONG array.
object relno=72 flags=NAMES
symbol la LONG|ARRAY|EXTERN 3
symbol da DOUBLE|ARRAY|EXTERN 3
code
  NOP
  PUSH la
  PUSH da
  MOVE
  JSR_0P "abs"
  JSR_0P "exit"
