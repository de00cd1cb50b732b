; db.bind twice on the same table, a third binding in a company the user may not use, db.unbind
; of the first ("tan" looks at the records between), then a read through the second binding.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol id1 LONG|EXTERN
symbol id2 LONG|EXTERN
symbol id3 LONG|EXTERN
symbol e3 LONG|EXTERN
symbol rc LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 1
  MOVE
  PUSH id1
  PUSHS "ttcitm001"
  JSR "db.bind" 1
  MOVE
  PUSH id2
  PUSHS "ttcitm001"
  JSR "db.bind" 1
  MOVE
  PUSH id3
  PUSHS "ttcitm001"
  PUSHS "x"
  PUSHBYTE 5
  JSR "db.bind" 3
  MOVE
  PUSH e3
  PUSH e
  MOVE
  PUSH id1
  PUSH id2
  JSR_P "tan" 2
  PUSH rc
  PUSH id1
  JSR "db.unbind" 1
  MOVE
  PUSH id1
  PUSH id2
  JSR_P "tan" 2
  PUSH tcitm001.name
  PUSHS "b"
  MOVE
  PUSH rc
  PUSH id2
  JSR "db.eq" 1
  MOVE
  PUSH id1
  PUSH id2
  PUSH id3
  PUSH e3
  PUSH rc
  PUSH tcitm001.num
  JSR_P "sqrt" 6
  JSR_0P "exit"
end
