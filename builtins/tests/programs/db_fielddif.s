; Declares the number column of the table as a string: the first use of the table is the fatal
; error of a field that differs from the dictionary.
object relno=72 flags=NAMES
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.num STRING|EXTERN 4
symbol n LONG|EXTERN
symbol rc LONG|EXTERN
code
  NOP
  PUSH rc
  PUSH ttcitm001
  PUSH n
  JSR "db.row.length" 2
  MOVE
  PUSH rc
  JSR_P "sqrt" 1
  JSR_0P "exit"
end
