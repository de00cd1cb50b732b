; signal (a handler function, switching bits, the unknown type 12), oipstat, obj_in_core,
; user.sessions.init twice, ptrace without and with a debugger record, grab.mwindow.
object relno=72
symbol me LONG|EXTERN
symbol onsig FUNCTION|EXTERN
symbol oname STRING|EXTERN 20
symbol opath STRING|EXTERN 200
symbol core STRING|EXTERN 400
code
  NOP
  PUSH me
  JSR_0 "len"
  MOVE
  PUSHBYTE 3
  PUSH onsig
  JSR_P "signal" 2
  PUSH onsig
  JSR_P "sin" 1
  PUSHBYTE 4
  PUSHBYTE 2
  JSR_P "signal" 2
  JSR_0P "sin"
  PUSHBYTE 4
  PUSHBYTE 1
  JSR_P "signal" 2
  JSR_0P "sin"
  PUSHBYTE 6
  PUSHBYTE 2
  JSR_P "signal" 2
  JSR_0P "sin"
  PUSHBYTE 6
  PUSHBYTE 9
  JSR_P "signal" 2
  JSR_0P "sin"
  PUSHBYTE 6
  PUSHBYTE 0
  JSR_P "signal" 2
  JSR_0P "sin"
  PUSHBYTE 12
  PUSHBYTE 2
  JSR_P "signal" 2
  JSR_0P "sin"
; oipstat of the main object, of an unknown number and of a negative pid; obj_in_core.
  PUSH me
  PUSHNEGB 1
  PUSH oname
  PUSH opath
  JSR "oipstat" 4
  PUSH oname
  PUSH opath
  JSR_P "abs" 3
  PUSH me
  PUSHINT 4321
  PUSH oname
  JSR "oipstat" 3
  JSR_P "abs" 1
  PUSHNEGB 1
  PUSHNEGB 1
  PUSH oname
  JSR "oipstat" 3
  JSR_P "abs" 1
  PUSH core
  JSR "obj_in_core" 1
  PUSH core
  JSR_P "abs" 2
; user.sessions.init runs the session file once.
  JSR_0P "user.sessions.init"
  JSR_0P "user.sessions.init"
; ptrace: no debugger record gives -1; "asin" gives the process one.
  PUSH me
  PUSHS "first"
  PUSHS "second"
  JSR "ptrace" 3
  JSR_P "abs" 1
  JSR_0P "asin"
  PUSH me
  PUSHS "0123456789012345678901234567890123456789"
  PUSHS "a text of more than one hundred and twenty-seven characters: 0123456789012345678901234567890123456789012345678901234567890123456789"
  JSR "ptrace" 3
  JSR_P "abs" 1
  PUSHLONG 999999
  PUSHS "x"
  PUSHS "y"
  JSR "ptrace" 3
  JSR_P "abs" 1
  JSR_0P "asin"
; grab.mwindow hands window 5 to the caller's group.
  PUSHBYTE 5
  PUSHBYTE 1
  JSR_P "grab.mwindow" 2
  JSR_0P "exit"
