; Compare and branch in the three encodings (2-byte, F_ and B_ displacements): each test
; records 1 when it branched and 0 when it went on; then EQ21 keeps its selector.
object relno=72 flags=NAMES
symbol fx STRING|FIXED|EXTERN 3
symbol ts STRING|TSS_STRING|EXTERN 2
symbol pl STRING|EXTERN 2
code
  NOP
  PUSH fx
  PUSHS "ab"
  MOVE
  PUSH ts
  PUSHS "ab"
  MOVE
  PUSH pl
  PUSHS "ab"
  MOVE
  PUSHS " "
  TBNE hit0  ; a single blank is a text
  PUSHBYTE 0
  JSR_P "abs" 1
  F_BRA done0
hit0:
  PUSHBYTE 1
  JSR_P "abs" 1
done0:
  PUSHS "\0a"
  F_TBNE hit1  ; a first zero byte: empty
  PUSHBYTE 0
  JSR_P "abs" 1
  F_BRA done1
hit1:
  PUSHBYTE 1
  JSR_P "abs" 1
done1:
  F_BRA test2
hit2:
  PUSHBYTE 1
  JSR_P "abs" 1
  F_BRA done2
test2:
  PUSHFP 1e-12
  B_TBEQ hit2  ; zero within the precision
  PUSHBYTE 0
  JSR_P "abs" 1
done2:
  PUSHNEGB 5
  TBGT hit3
  PUSHBYTE 0
  JSR_P "abs" 1
  F_BRA done3
hit3:
  PUSHBYTE 1
  JSR_P "abs" 1
done3:
  PUSHBYTE 0
  F_TBLE hit4
  PUSHBYTE 0
  JSR_P "abs" 1
  F_BRA done4
hit4:
  PUSHBYTE 1
  JSR_P "abs" 1
done4:
  PUSHNEGB 1
  PUSHBYTE 1
  CBLT hit5  ; -1 < 1
  PUSHBYTE 0
  JSR_P "abs" 1
  F_BRA done5
hit5:
  PUSHBYTE 1
  JSR_P "abs" 1
done5:
  PUSHS "ab"
  PUSHS "b"
  F_CBLT hit6  ; 'ab' < 'b'
  PUSHBYTE 0
  JSR_P "abs" 1
  F_BRA done6
hit6:
  PUSHBYTE 1
  JSR_P "abs" 1
done6:
  F_BRA test7
hit7:
  PUSHBYTE 1
  JSR_P "abs" 1
  F_BRA done7
test7:
  PUSHS "b"
  PUSHS "ab"
  B_CBLT hit7  ; 'b' < 'ab' does not hold
  PUSHBYTE 0
  JSR_P "abs" 1
done7:
  PUSH fx
  PUSH ts
  CBEQ hit8  ; FIXED 'ab ' = TSS 'ab'
  PUSHBYTE 0
  JSR_P "abs" 1
  F_BRA done8
hit8:
  PUSHBYTE 1
  JSR_P "abs" 1
done8:
  PUSH fx
  PUSH pl
  F_CBEQ hit9  ; without TSS the blank counts
  PUSHBYTE 0
  JSR_P "abs" 1
  F_BRA done9
hit9:
  PUSHBYTE 1
  JSR_P "abs" 1
done9:
  F_BRA test10
hit10:
  PUSHBYTE 1
  JSR_P "abs" 1
  F_BRA done10
test10:
  PUSHFP 0.1
  PUSHFP 0.2
  ADD
  PUSHFP 0.3
  B_CBEQ hit10  ; al_dcmp: 0.1 + 0.2 = 0.3
  PUSHBYTE 0
  JSR_P "abs" 1
done10:
  PUSHBYTE 2
  PUSHFP 1.5
  CBGT hit11  ; LONG against DOUBLE
  PUSHBYTE 0
  JSR_P "abs" 1
  F_BRA done11
hit11:
  PUSHBYTE 1
  JSR_P "abs" 1
done11:
  PUSHS "b"
  PUSHS "b"
  F_CBGE hit12
  PUSHBYTE 0
  JSR_P "abs" 1
  F_BRA done12
hit12:
  PUSHBYTE 1
  JSR_P "abs" 1
done12:
  F_BRA test13
hit13:
  PUSHBYTE 1
  JSR_P "abs" 1
  F_BRA done13
test13:
  PUSHS "c"
  PUSHS "b"
  B_CBLE hit13
  PUSHBYTE 0
  JSR_P "abs" 1
done13:
  PUSHBYTE 1
  PUSHBYTE 1
  CBNE hit14
  PUSHBYTE 0
  JSR_P "abs" 1
  F_BRA done14
hit14:
  PUSHBYTE 1
  JSR_P "abs" 1
done14:
  PUSHS "ab"
  PUSHS "ab "
  F_CBNE hit15  ; trailing blanks count
  PUSHBYTE 0
  JSR_P "abs" 1
  F_BRA done15
hit15:
  PUSHBYTE 1
  JSR_P "abs" 1
done15:
  F_BRA test16
hit16:
  PUSHBYTE 1
  JSR_P "abs" 1
  F_BRA done16
test16:
  PUSHNEGB 2
  PUSHNEGB 1
  B_CBGE hit16
  PUSHBYTE 0
  JSR_P "abs" 1
done16:
  PUSHS ""
  TBLE hit17
  PUSHBYTE 0
  JSR_P "abs" 1
  F_BRA done17
hit17:
  PUSHBYTE 1
  JSR_P "abs" 1
done17:
  F_BRA test18
hit18:
  PUSHBYTE 1
  JSR_P "abs" 1
  F_BRA done18
test18:
  PUSHFP 0.5
  B_TBGT hit18
  PUSHBYTE 0
  JSR_P "abs" 1
done18:
  PUSHLONG 0x80000000
  PUSHLONG 0x7FFFFFFF
  F_CBGT hit19  ; signed 32-bit order
  PUSHBYTE 0
  JSR_P "abs" 1
  F_BRA done19
hit19:
  PUSHBYTE 1
  JSR_P "abs" 1
done19:
  JSR_0P "abs"             ; the stack's depth before the selection
  PUSHBYTE 3                ; the selector
  PUSHBYTE 4
  F_EQ21 four
  PUSHBYTE 5
  EQ21 five
  PUSHBYTE 3
  F_BRA test3
three:
  JSR_0P "abs"             ; the selector is gone: the depth of the start
  PUSHBYTE 33
  JSR_P "abs" 1
  JSR_0P "exit"
test3:
  B_EQ21 three
four:
five:
  PUSHBYTE 45
  JSR_P "abs" 1
  JSR_0P "exit"
