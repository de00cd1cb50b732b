; suspend 0 only ends the slice; suspend 1 sleeps until the alarm signal wakes the process.
object relno=72
code
  NOP
  PUSHBYTE 0
  JSR_P "suspend" 1
  PUSHS "after 0"
  JSR_P "abs" 1
  PUSHBYTE 1
  JSR_P "suspend" 1
  PUSHS "after 1"
  JSR_P "abs" 1
  JSR_0P "exit"
