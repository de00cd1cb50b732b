; Data movement: the constant pushes, MOVE with its conversions, XY_MOVE, and the views that
; POFF and POES make of strings, string arrays and numeric arrays. "abs" records its arguments.
object relno=72 flags=NAMES
symbol s STRING|EXTERN 6
symbol t STRING|EXTERN 6
symbol n LONG|EXTERN
symbol m LONG|EXTERN
symbol d DOUBLE|EXTERN
symbol la LONG|ARRAY|EXTERN 4 3
symbol sa STRING|ARRAY|FIXED|EXTERN 5 2
symbol ms STRING|TSS_STRING|EXTERN 9
code
  NOP
  PUSHBYTE 0
  PUSHNEGB 0
  PUSHLONG 0xFFFFFFFF
  PUSHNEGL 5
  PUSHINT 0xFFFF
  PUSHNEGI 2
  PUSHFP 1.25
  PUSHS "hi"
  JSR_P "abs" 8
  PUSH n
  PUSHFP 1e10
  MOVE                     ; n := 1e10: out of range
  PUSH m
  PUSHFP 3.99
  MOVE
  PUSH d
  PUSHNEGB 7
  MOVE                     ; d := -7
  PUSH n
  PUSH m
  PUSH d
  JSR_P "abs" 3
  PUSH n
  PUSHFP -3.99
  MOVE
  XY_MOVE m n              ; m := n
  XY_MOV_B d n
  PUSH m
  PUSH d
  JSR_P "abs" 2
  PUSH s
  PUSHS "abcdef"
  MOVE
  PUSHBYTE 3
  POFF s                   ; s[3..]
  PUSHBYTE 2
  PUSHBYTE 10
  POES s                   ; s[2..] for 10
  PUSHBYTE 2
  PUSHBYTE 0
  POES s                   ; empty
  PUSHBYTE 6
  PUSHBYTE 1
  POES s                   ; the last character
  JSR_P "abs" 4
  PUSHBYTE 2
  PUSHBYTE 4
  POFF la                  ; la(2, 4): element 7 of 12
  PUSHINT 777
  MOVE
  PUSHBYTE 2
  PUSHBYTE 4
  POFF la
  PUSHBYTE 1
  PUSHBYTE 1
  POFF la
  JSR_P "abs" 2
  PUSHBYTE 1
  PUSHBYTE 2
  POFF sa                  ; sa(2) whole: a POINTER view
  PUSHS "wxyz"
  MOVE
  PUSHBYTE 2
  PUSHBYTE 2
  POFF sa                  ; from the second character of sa(2)
  PUSHBYTE 1
  PUSHBYTE 2
  POFF sa
  JSR_P "abs" 2
  PUSH ms
  PUSHS "a\x9bABCbcd"
  MOVE
  PUSHBYTE 3
  POFF ms                  ; the third character starts at byte 5
  PUSHBYTE 2
  PUSHBYTE 2
  POES ms                  ; two characters from the second: 5 bytes
  JSR_P "abs" 2
  PUSH t
  PUSHBYTE 2
  PUSHBYTE 3
  POES s
  MOVE                     ; t := s[2] for 3
  PUSHBYTE 4
  POFF t
  PUSHS "Z"
  MOVE                     ; writing through a view writes into t
  PUSH t
  JSR_P "abs" 1
  JSR_0P "exit"
