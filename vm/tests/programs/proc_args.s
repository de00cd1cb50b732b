; Records argc and argv$ 0..5 of its own process.
object relno=72
code
  NOP
  JSR_0 "argc"
  JSR_P "abs" 1
  PUSHBYTE 0
  JSR "argv$" 1
  JSR_P "abs" 1
  PUSHBYTE 1
  JSR "argv$" 1
  JSR_P "abs" 1
  PUSHBYTE 2
  JSR "argv$" 1
  JSR_P "abs" 1
  PUSHBYTE 3
  JSR "argv$" 1
  JSR_P "abs" 1
  PUSHBYTE 4
  JSR "argv$" 1
  JSR_P "abs" 1
  PUSHBYTE 5
  JSR "argv$" 1
  JSR_P "abs" 1
  JSR_0P "exit"
