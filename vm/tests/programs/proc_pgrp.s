; Process groups: get.pgrp of 0, of a child and of an unknown pid; set.pgrp with group 0 (an
; error, nothing changes), with 777 and, while the child blocks, 778 (its waiter entry moves);
; the caller leading its own group clears "background"; kill.pgrp ends the group.
object relno=72
symbol kid LONG|EXTERN
symbol me LONG|EXTERN
symbol background LONG|EXTERN
code
  NOP
  PUSH me
  JSR_0 "len"
  MOVE
  PUSH background
  PUSHBYTE 1
  MOVE
  PUSH kid
  PUSHS "otsprc0005"
  JSR "act.and.sleep" 1
  MOVE
  PUSHBYTE 0
  JSR "get.pgrp" 1
  JSR_P "abs" 1
  PUSH kid
  JSR "get.pgrp" 1
  JSR_P "abs" 1
  PUSHLONG 999999
  JSR "get.pgrp" 1
  JSR_P "abs" 1
  PUSH kid
  PUSHBYTE 0
  JSR "set.pgrp" 2
  JSR_P "abs" 1
  PUSH kid
  JSR "get.pgrp" 1
  JSR_P "abs" 1
  PUSH kid
  PUSHINT 777
  JSR "set.pgrp" 2
  JSR_P "abs" 1
  PUSH kid
  JSR_P "exp" 1
  PUSHINT 777
  JSR_P "log" 1
  PUSH kid
  PUSHINT 778
  JSR "set.pgrp" 2
  JSR_P "abs" 1
  PUSHINT 777
  JSR_P "log" 1
  PUSHINT 778
  JSR_P "log" 1
  PUSH kid
  JSR "get.pgrp" 1
  JSR_P "abs" 1
  PUSHBYTE 0
  PUSH me
  JSR "set.pgrp" 2
  PUSH background
  JSR_P "abs" 2
  PUSHBYTE 0
  JSR_P "kill.pgrp" 1
  PUSH kid
  JSR_P "sqrt" 1
  PUSHINT 778
  JSR_P "kill.pgrp" 1
  PUSH kid
  JSR_P "sqrt" 1
  PUSHINT 778
  JSR_P "log" 1
  JSR_0P "exit"
