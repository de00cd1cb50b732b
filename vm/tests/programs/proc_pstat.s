; Walks the processes with pstat from 0 until it returns 0, recording each one's info; then
; pstat of an unknown pid, renice and reactivate/sleep of a sleeping child.
object relno=72
symbol wpid LONG|EXTERN
symbol sess STRING|EXTERN 20
symbol info LONG|ARRAY|EXTERN 3
symbol kid LONG|EXTERN
symbol kid2 LONG|EXTERN
symbol next LONG|EXTERN
code
  NOP
  PUSH kid
  PUSHS "otsprc0005"
  JSR "act.and.sleep" 1
  MOVE
  PUSH kid2
  PUSHS "otsprc0005"
  JSR "act.and.sleep" 1
  MOVE
top:
  PUSH next
  PUSH wpid
  PUSH sess
  PUSH info
  JSR "pstat" 3
  MOVE
  PUSH wpid
  PUSH info
  JSR_P "log" 2
  PUSH wpid
  PUSH next
  MOVE
  PUSH wpid
  B_TBNE top
  PUSHLONG 999999
  PUSH sess
  PUSH info
  JSR "pstat" 3
  JSR_P "abs" 1
; renice: -20 applies, 21 keeps the old value, both return the old one; pid 0 gives 0.
  PUSH kid
  PUSHNEGB 20
  JSR "renice" 2
  JSR_P "abs" 1
  PUSH kid
  PUSHBYTE 21
  JSR "renice" 2
  JSR_P "abs" 1
  PUSH kid
  PUSHBYTE 3
  JSR "renice" 2
  JSR_P "abs" 1
  PUSHBYTE 0
  PUSHBYTE 3
  JSR "renice" 2
  JSR_P "abs" 1
; sleep of a sleeping process changes nothing; reactivate runs it, sleep stops it again.
  PUSH kid
  JSR_P "sleep" 1
  PUSH kid
  JSR_P "sqrt" 1
  PUSH kid
  JSR_P "reactivate" 1
  PUSH kid
  JSR_P "sqrt" 1
  PUSH kid
  JSR_P "sleep" 1
  PUSH kid
  JSR_P "sqrt" 1
  PUSH kid
  JSR_P "kill" 1
  PUSH kid2
  JSR_P "kill" 1
  JSR_0P "abort"
