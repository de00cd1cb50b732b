; put.ref.var and get.ref.var between main tables tied by a reference: "tan" creates the child
; (its pid into pid) and, each later time, looks at what went over and prepares the next copy.
; The parent's main table is tcrfp001 for the first two copies, tcrfc001 for the last two.
; "sqrt" records the four results.
object relno=72 flags=NAMES
symbol tcrfp001.code STRING|EXTERN 4
symbol tcrfc001.par STRING|EXTERN 4
symbol pid LONG|EXTERN
symbol r1 LONG|EXTERN
symbol r2 LONG|EXTERN
symbol r3 LONG|EXTERN
symbol r4 LONG|EXTERN
code
  NOP
  PUSH tcrfp001.code
  PUSHS "p7"
  MOVE
  PUSH tcrfc001.par
  PUSHS "c3"
  MOVE
  PUSH pid
  JSR_P "tan" 1
  PUSH r1
  PUSH pid
  PUSHS "tcrfp001"
  JSR "put.ref.var" 2
  MOVE
  PUSH pid
  PUSHBYTE 2
  JSR_P "tan" 2
  PUSH r2
  PUSH pid
  PUSHS "tcrfp001"
  JSR "get.ref.var" 2
  MOVE
  PUSH pid
  PUSHBYTE 3
  JSR_P "tan" 2
  PUSH r3
  PUSH pid
  PUSHS "tcrfc001"
  JSR "put.ref.var" 2
  MOVE
  PUSH pid
  PUSHBYTE 4
  JSR_P "tan" 2
  PUSH r4
  PUSH pid
  PUSHS "tcrfc001"
  JSR "get.ref.var" 2
  MOVE
  PUSH pid
  PUSHBYTE 5
  JSR_P "tan" 2
  PUSH r1
  PUSH r2
  PUSH r3
  PUSH r4
  JSR_P "sqrt" 4
  JSR_0P "exit"
end
