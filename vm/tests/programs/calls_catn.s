; CAT_N into FIXED, plain and NOT_FIXED variables, onto the variable itself, into new
; temporaries from constants and stack operands; TO_LONG of texts and doubles; BASE.
object relno=72 flags=NAMES
symbol f STRING|FIXED|EXTERN 5
symbol p STRING|EXTERN 5
symbol nf STRING|EXTERN 5
symbol s STRING|EXTERN 6
symbol bs STRING|BASED|EXTERN 6
code
  NOP
  CAT_N 0 sym:f str:"ab" str:"cd"
  CAT_N 0 sym:p str:"ab" str:"cd"
  PUSH nf
  PUSHS "xxxxx"
  MOVE
  PUSH nf
  PUSHINT 0x2000
  JSR_P "cos" 2            ; NOT_FIXED
  CAT_N 0 sym:nf str:"ab" str:"cd"
  PUSH f
  PUSH p
  PUSH nf
  JSR_P "abs" 3
  PUSH p
  PUSHS "ab"
  MOVE
  CAT_N 0 sym:p sym:p str:"cdefg"   ; appending to p: up to its size
  PUSH p
  CAT_N 0 top str:"ab" str:"cd"      ; a new temporary
  PUSHS "x"
  PUSHS "y"
  CAT_N 2 top next next str:"z"      ; two stack operands
  JSR_P "abs" 3
  CAT_N 0 top str:" -42x"
  TO_LONG
  PUSHFP 3.99
  TO_LONG
  PUSHFP -3.99
  TO_LONG
  PUSHBYTE 5
  TO_LONG
  JSR_P "abs" 4
  PUSH s
  PUSHS "based"
  MOVE
  PUSH bs
  PUSH s
  BASE                     ; bs views s's storage
  PUSH bs
  PUSHS "BASE"
  MOVE
  PUSH s
  JSR_P "abs" 1
  JSR_0P "exit"
end
