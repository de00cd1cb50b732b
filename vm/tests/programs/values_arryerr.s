; POES with a negative length: MR_ARRY_ERR ends the process.
object relno=72 flags=NAMES
symbol s STRING|EXTERN 6
code
  NOP
  PUSHBYTE 1
  PUSHNEGB 1
  POES s
  JSR_P "abs" 1
  JSR_0P "exit"
