; Starts the endless otsprc0005 twice (once sleeping), kills both and records their states;
; kill of pid 0 and of an unknown pid change nothing; abort ends the process (nothing after it
; runs).
object relno=72
symbol kid LONG|EXTERN
symbol other LONG|EXTERN
code
  NOP
  PUSH kid
  PUSHS "otsprc0005"
  JSR "activate" 1
  MOVE
  PUSH other
  PUSHS "otsprc0005"
  JSR "act.and.sleep" 1
  MOVE
  PUSH kid
  JSR_P "kill" 1
  PUSH kid
  JSR_P "sqrt" 1
  PUSH other
  JSR_P "sqrt" 1
  PUSH other
  JSR_P "kill" 1
  PUSH other
  JSR_P "sqrt" 1
  PUSHBYTE 0
  JSR_P "kill" 1
  PUSHS "after kill 0"
  JSR_P "abs" 1
  PUSHLONG 999999
  JSR_P "kill" 1
  JSR_0P "abort"
  PUSHS "after abort"
  JSR_P "abs" 1
  JSR_0P "exit"
