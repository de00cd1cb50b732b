; The built-ins around a table record: copies between the row buffer and the column variables,
; one column by name, the default row, the errors of the record and the process, the reference
; mode of an unknown table, a physical company, the restricted-reference check and the domain
; check. "sqrt" records every result, the column variable and the variable copied into.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol error.bypass LONG|EXTERN
symbol ttcitm001 LONG|EXTERN
symbol tcitm001.name STRING|EXTERN 8
symbol tcitm001.num LONG|EXTERN
symbol col STRING|EXTERN 20
symbol v LONG|EXTERN
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol r3 LONG|EXTERN
symbol r4 LONG|EXTERN
symbol r5 LONG|EXTERN
symbol r6 LONG|EXTERN
symbol n6 LONG|EXTERN
symbol r7 LONG|EXTERN
symbol r8 LONG|EXTERN
symbol r9 LONG|EXTERN
symbol r10 LONG|EXTERN
symbol r11 LONG|EXTERN
symbol r12 LONG|EXTERN
symbol r13 LONG|EXTERN
code
  NOP
  PUSH error.bypass
  PUSHBYTE 1
  MOVE
  PUSH tcitm001.name
  PUSHS "b"
  MOVE
  PUSH r1
  PUSH ttcitm001
  JSR "db.eq" 1
  MOVE
  PUSH tcitm001.num
  PUSHBYTE 99
  MOVE
  PUSH r2
  PUSH ttcitm001
  JSR "db.columns.to.record" 1
  MOVE
  PUSH tcitm001.num
  PUSHBYTE 0
  MOVE
  PUSH r3
  PUSH ttcitm001
  PUSHS "num"
  PUSH v
  JSR "db.get.record.field" 3
  MOVE
  PUSH r4
  PUSH ttcitm001
  PUSHS "nosuch"
  PUSH v
  JSR "db.get.record.field" 3
  MOVE
  PUSH v
  PUSHBYTE 7
  MOVE
  PUSH r5
  PUSH ttcitm001
  PUSHS "tcitm001.num"
  PUSH v
  JSR "db.put.record.field" 3
  MOVE
  PUSH r6
  PUSH ttcitm001
  JSR "db.record.to.columns" 1
  MOVE
  PUSH n6
  PUSH tcitm001.num
  MOVE
  PUSH r7
  PUSH ttcitm001
  JSR "db.set.to.default" 1
  MOVE
  PUSH r8
  PUSH ttcitm001
  JSR "db.error" 1
  MOVE
  PUSH r9
  PUSHS "tcxxx999"
  PUSHBYTE 1
  JSR "db.ref.handle.mode" 2
  MOVE
  PUSH r10
  PUSHS "tcitm001"
  PUSHBYTE 5
  JSR "db.get.physical.compnr" 2
  MOVE
  PUSH r11
  PUSH ttcitm001
  PUSHBYTE 1
  PUSH col
  JSR "db.check.restricted" 3
  MOVE
  PUSH r12
  JSR "db.error" 0
  MOVE
  PUSH r13
  PUSH ttcitm001
  PUSH col
  JSR "db.check.row.domains" 2
  MOVE
  PUSH r1
  PUSH r2
  PUSH r3
  PUSH r4
  PUSH r5
  PUSH r6
  PUSH n6
  PUSH r7
  PUSH r8
  PUSH r9
  PUSH r10
  PUSH r11
  PUSH r12
  PUSH r13
  PUSH tcitm001.num
  PUSH v
  JSR_P "sqrt" 16
  JSR_0P "exit"
end
