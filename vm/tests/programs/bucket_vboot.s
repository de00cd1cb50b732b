; A process started from the mask file: records that it ran and ends.
object relno=72 flags=NAMES
code
  NOP
  PUSHS "booted"
  JSR_P "abs" 1
  JSR_0P "exit"
