; Assignment between symbols: a STRIP_SYM source into FIXED, plain and NOT_FIXED strings, the
; same text without STRIP_SYM, and a LONG array of 10 into one of 5.
object relno=72 flags=NAMES
symbol src STRING|EXTERN 4
symbol raw STRING|EXTERN 4
symbol fx STRING|FIXED|EXTERN 6
symbol pl STRING|EXTERN 6
symbol nf STRING|EXTERN 6
symbol p2 STRING|EXTERN 6
symbol l10 LONG|ARRAY|EXTERN 10
symbol l5 LONG|ARRAY|EXTERN 5
code
  NOP
  PUSH src
  PUSHS "ab  "
  MOVE
  PUSH raw
  PUSHS "ab  "
  MOVE
  PUSH src
  PUSHBYTE 1
  JSR_P "set.symbol.strip.mode" 2
  PUSH nf
  PUSHS "xxxxxx"
  MOVE
  PUSH nf
  PUSHINT 0x2000
  JSR_P "cos" 2            ; NOT_FIXED
  XY_MOVE fx src
  XY_MOVE pl src
  XY_MOVE nf src
  XY_MOVE p2 raw
  PUSH fx
  PUSH pl
  PUSH nf
  PUSH p2
  JSR_P "abs" 4
  PUSH src
  PUSHBYTE 0
  JSR_P "set.symbol.strip.mode" 2
  XY_MOVE p2 src           ; strip mode off again: all four bytes
  PUSH p2
  PUSHBYTE 7
  PUSHBYTE 1
  JSR "set.symbol.strip.mode" 2  ; a LONG argument: -1
  JSR_P "abs" 2
  PUSHBYTE 1
  POFF l10
  PUSHBYTE 1
  MOVE
  PUSHBYTE 5
  POFF l10
  PUSHBYTE 5
  MOVE
  PUSHBYTE 6
  POFF l10
  PUSHBYTE 6
  MOVE
  PUSH l5
  PUSH l10
  MOVE                     ; 5 elements
  PUSHBYTE 1
  POFF l5
  PUSHBYTE 5
  POFF l5
  JSR_P "abs" 2
  JSR_0P "exit"
