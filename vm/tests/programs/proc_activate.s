; Starts otsprc0002 with a number, a text and a two-element text array as its arguments and
; records the new pid ("cos" fills the array); act.and.sleep makes otsprc0003, which runs only after reactivate.
object relno=72
symbol kid LONG|EXTERN
symbol pair STRING|ARRAY|EXTERN 4 2
code
  NOP
  PUSH pair
  JSR_P "cos" 1
  PUSHS "otsprc0002"
  PUSHINT 42
  PUSHS "two words "
  PUSH pair
  JSR "activate" 4
  JSR_P "abs" 1
  PUSH kid
  PUSHS "otsprc0003"
  JSR "act.and.sleep" 1
  MOVE
  PUSH kid
  JSR_P "sqrt" 1
  PUSH kid
  JSR_P "reactivate" 1
  PUSH kid
  JSR_P "sqrt" 1
  JSR_0P "exit"
