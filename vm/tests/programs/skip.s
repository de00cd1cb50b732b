; Opcode 122 ends the slice and is skipped; the next slice goes on after it.
object relno=72
code
  NOP
  JSR_0P "abs"
  .byte 122
  JSR_0P "abs"
  JSR_0P "exit"
