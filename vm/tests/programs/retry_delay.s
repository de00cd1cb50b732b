; Retry point 1: set, jumped to once (the jump waits the random delay), then the process ends.
object relno=72 flags=NAMES
string src "delay.4gl"
code
  NOP
  LINE 1 src
  PUSHBYTE 1
  JSR "retry.point" 1
  PUSHBYTE 0
  CBNE arrived              ; 1: back by the jump
  PUSHBYTE 0
  JSR_P "abs" 1
  LINE 2 src
  PUSHBYTE 1
  JSR_P "jump.retry.point" 1
  PUSHBYTE 98
  JSR_P "abs" 1             ; never
arrived:
  LINE 3 src
  PUSHBYTE 1
  JSR_P "abs" 1
  JSR_0P "exit"
end
