; A master whose slave ends first: "tan" 1 starts the slave, "cos" answers 0 while it runs, and
; "tan" 2 looks at the records the slave handed over.
object relno=72 flags=NAMES
symbol error.bypass LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol n LONG|EXTERN
symbol rc LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 1
  MOVE
  PUSH rc
  PUSH ttcitm001
  PUSH n
  JSR "db.row.length" 2
  MOVE
  PUSHBYTE 1
  JSR_P "tan" 1
again:
  JSR_0 "cos"
  PUSHBYTE 0
  CBEQ again
  PUSHBYTE 2
  JSR_P "tan" 1
  JSR_0P "exit"
end
