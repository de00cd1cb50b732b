; The table built-ins' company arguments: drop with the value 1000 in the table's own company
; (the process's), create in company 5 and drop in company 5.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol r3 LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 1
  MOVE
  PUSH r1
  PUSH ttcitm001
  PUSHINT 1000
  JSR "db.drop.table" 2
  MOVE
  PUSH r2
  PUSH ttcitm001
  PUSHBYTE 5
  JSR "db.create.table" 2
  MOVE
  PUSH r3
  PUSH ttcitm001
  PUSHBYTE 5
  JSR "db.drop.table" 2
  MOVE
  PUSH r1
  PUSH r2
  PUSH r3
  JSR_P "sqrt" 3
  JSR_0P "exit"
end
