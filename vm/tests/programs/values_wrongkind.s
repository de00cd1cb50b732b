; A text where a number is read is reported, not read as a double.
object relno=72 flags=NAMES
code
  NOP
  PUSHFP 1.0
  PUSHS "12345678"
  ADD
  JSR_P "abs" 1
  JSR_0P "exit"
