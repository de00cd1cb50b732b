; A commit ("cos") whose buffered insert the driver refuses: db.detail.error gives the failed
; update's error, table, company and text ("tan" reads the texts, "sqrt" the numbers).
object relno=72 flags=NAMES
symbol error.bypass LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol table STRING|EXTERN 20
symbol comp LONG|EXTERN
symbol text STRING|EXTERN 80
symbol rc LONG|EXTERN
symbol r2 LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 1
  MOVE
  PUSH rc
  PUSH ttcitm001
  JSR "db.create.table" 1
  MOVE
  PUSH tcitm001.name
  PUSHS "d"
  MOVE
  PUSH rc
  PUSH ttcitm001
  JSR "db.insert" 1
  MOVE
  JSR_0P "cos"
  PUSH r2
  PUSH table
  PUSH comp
  PUSH text
  JSR "db.detail.error" 3
  MOVE
  PUSH table
  PUSH text
  JSR_P "tan" 2
  PUSH rc
  PUSH r2
  PUSH comp
  JSR_P "sqrt" 3
  JSR_0P "exit"
end
