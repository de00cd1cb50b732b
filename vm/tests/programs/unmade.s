; The main level uses "local", a symbol that is not external: no routine declares it, so its
; slot was never made into a symbol.
object relno=72 flags=NAMES
symbol local LONG
code
  NOP
  PUSH local
  PUSHBYTE 1
  MOVE
  JSR_0P "abs"
  JSR_0P "exit"
end
