; POFF past the end of a 6-character string: MR_INDEXOUT ends the process.
object relno=72 flags=NAMES
symbol s STRING|EXTERN 6
code
  NOP
  PUSH s
  PUSHS "abcdef"
  MOVE
  PUSHBYTE 7
  POFF s
  JSR_P "abs" 1
  JSR_0P "exit"
