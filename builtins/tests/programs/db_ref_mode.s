; db.ref.handle.mode: the parent tcrfp001 for delete (flags 1 and 2) and update (0 and -1), the
; referencing table tcrfc001 that nothing refers to, and an unknown table. "sqrt" records them.
object relno=72 flags=NAMES
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol r3 LONG|EXTERN
symbol r4 LONG|EXTERN
symbol r5 LONG|EXTERN
symbol r6 LONG|EXTERN
code
  NOP
  PUSH r1
  PUSHS "tcrfp001"
  PUSHBYTE 1
  JSR "db.ref.handle.mode" 2
  MOVE
  PUSH r2
  PUSHS "tcrfp001"
  PUSHBYTE 2
  JSR "db.ref.handle.mode" 2
  MOVE
  PUSH r3
  PUSHS "tcrfp001"
  PUSHBYTE 0
  JSR "db.ref.handle.mode" 2
  MOVE
  PUSH r4
  PUSHS "tcrfp001"
  PUSHNEGB 1
  JSR "db.ref.handle.mode" 2
  MOVE
  PUSH r5
  PUSHS "tcrfc001"
  PUSHBYTE 1
  JSR "db.ref.handle.mode" 2
  MOVE
  PUSH r6
  PUSHS "tcxxx999"
  PUSHBYTE 1
  JSR "db.ref.handle.mode" 2
  MOVE
  PUSH r1
  PUSH r2
  PUSH r3
  PUSH r4
  PUSH r5
  PUSH r6
  JSR_P "sqrt" 6
  JSR_0P "exit"
end
