; wait.and.activate with a list whose first object is missing: the second starts with the
; argument, and the caller sleeps until it has ended.
object relno=72
code
  NOP
  PUSHS "otsnone002;otsprc0011"
  PUSHS "x"
  JSR "wait.and.activate" 2
  JSR_P "abs" 1
  PUSHS "otsnone003"
  JSR "wait.and.activate" 1
  JSR_P "abs" 1
  JSR_0P "exit"
