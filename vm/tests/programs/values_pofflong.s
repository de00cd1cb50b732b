; POFF on a plain LONG is refused.
object relno=72 flags=NAMES
symbol n LONG|EXTERN
code
  NOP
  PUSHBYTE 1
  POFF n
  JSR_P "abs" 1
  JSR_0P "exit"
