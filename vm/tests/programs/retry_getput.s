; get.var / put.var and the indexed forms on the process whose pid "len" gives. "abs" records
; numbers, "strip$" texts.
object relno=72 flags=NAMES
symbol pid LONG|EXTERN
symbol v LONG|EXTERN
symbol s STRING|EXTERN 20
code
  NOP
  PUSH pid
  JSR_0 "len"
  MOVE
  PUSH pid                  ; upper case and trailing blanks: lower-cased and cut
  PUSHS "TOTAL  "
  PUSH v
  JSR "get.var" 3
  JSR_P "abs" 1             ; 1
  PUSH v
  JSR_P "abs" 1             ; 41
  PUSH pid
  PUSHS "title"
  PUSH s
  JSR "get.var" 3
  JSR_P "abs" 1             ; 1
  PUSH s
  JSR_P "strip$" 1          ; report
  PUSH pid                  ; 63 characters name the variable, the rest is cut
  PUSHS "A23456789B123456789C123456789D123456789E123456789F123456789G123XYZ"
  PUSH v
  JSR "get.var" 3
  JSR_P "abs" 1             ; 1
  PUSH v
  JSR_P "abs" 1             ; 63
  PUSH pid
  PUSHS "nosuch"
  PUSH v
  JSR "get.var" 3
  JSR_P "abs" 1             ; 0 and MR_GETFIND
  PUSH pid
  PUSHS "quietly"
  PUSH v
  PUSHBYTE 1
  JSR "get.var" 4
  JSR_P "abs" 1             ; 0, no message
  PUSH pid
  PUSHS " blank"
  PUSH v
  JSR "get.var" 3
  JSR_P "abs" 1             ; 0, no message for a name that begins with a blank
  PUSH pid
  PUSHS "gone"
  PUSH v
  JSR "put.var" 3
  JSR_P "abs" 1             ; 0 and MR_PUTFIND
  PUSHINT 999
  PUSHS "total"
  PUSH v
  JSR "get.var" 3
  JSR_P "abs" 1             ; 0: no such process
  PUSH v
  PUSHBYTE 77
  MOVE
  PUSH pid
  PUSHS "back"
  PUSH v
  JSR "put.var" 3
  JSR_P "abs" 1             ; 1
  PUSH pid
  PUSHS "nums"
  PUSH v
  PUSHBYTE 2
  PUSHBYTE 3
  JSR "get.indexed.var" 5
  JSR_P "abs" 1             ; 0
  PUSH v
  JSR_P "abs" 1             ; nums(2,3) = 23
  PUSH pid
  PUSHS "nums"
  PUSH v
  PUSHBYTE 4
  PUSHBYTE 1
  JSR "get.indexed.var" 5
  JSR_P "abs" 1             ; 4: out of range
  PUSH pid
  PUSHS "nums"
  PUSH v
  PUSHBYTE 1
  JSR "get.indexed.var" 4
  JSR_P "abs" 1             ; 2: one subscript for two dimensions
  PUSH pid
  PUSHS "nosuch"
  PUSH v
  PUSHBYTE 1
  JSR "get.indexed.var" 4
  JSR_P "abs" 1             ; 3
  PUSH pid
  PUSHS "nums"
  PUSH v
  JSR "get.indexed.var" 3
  JSR_P "abs" 1             ; 1: fewer than four arguments
  PUSH pid
  PUSHS "total"
  PUSH v
  PUSHBYTE 1
  JSR "get.indexed.var" 4
  JSR_P "abs" 1             ; 0: no array, subscript 1
  PUSH pid
  PUSHS "total"
  PUSH v
  PUSHBYTE 2
  JSR "get.indexed.var" 4
  JSR_P "abs" 1             ; 2
  PUSH pid
  PUSHS "names"
  PUSH s
  PUSHBYTE 2
  JSR "get.indexed.var" 4
  JSR_P "abs" 1             ; 0
  PUSH s
  JSR_P "strip$" 1          ; second
  PUSH v
  PUSHBYTE 55
  MOVE
  PUSH pid
  PUSHS "nums"
  PUSH v
  PUSHBYTE 3
  PUSHBYTE 4
  JSR "put.indexed.var" 5
  JSR_P "abs" 1             ; 0
  PUSH s
  PUSHS "third!"
  MOVE
  PUSH pid
  PUSHS "names"
  PUSH s
  PUSHBYTE 3
  JSR "put.indexed.var.cur.lang" 4
  JSR_P "abs" 1             ; 0
  JSR_0P "exit"
end
