; put.ref.var: the key of the main table goes to a child that "tan" creates (its pid into pid);
; "sqrt" records the result.
object relno=72 flags=NAMES
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol pid LONG|EXTERN
symbol n LONG|EXTERN
symbol rc LONG|EXTERN
symbol r2 LONG|EXTERN
code
  NOP
  PUSH rc
  PUSH ttcitm001
  PUSH n
  JSR "db.row.length" 2
  MOVE
  PUSH tcitm001.name
  PUSHS "b"
  MOVE
  PUSH pid
  JSR_P "tan" 1
  PUSH rc
  PUSH pid
  PUSHS "tcitm001"
  JSR "put.ref.var" 2
  MOVE
  PUSH r2
  PUSH pid
  PUSHS "tcxxx999"
  JSR "put.ref.var" 2
  MOVE
  PUSH rc
  PUSH r2
  JSR_P "sqrt" 2
  JSR_0P "exit"
end
