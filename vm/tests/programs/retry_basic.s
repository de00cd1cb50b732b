; Retry points: point 2 is set in the main frame and jumped to twice from a routine (which
; has a local, so a routine left active by the jump would be refused as recursion on its
; next entry); point 3 is set in a routine that returns, so the jump to it fails. "abs"
; records every value it is given.
object relno=72 flags=NAMES
symbol count LONG|EXTERN
symbol x LONG
function jumper entry=jumper
function setter entry=setter
string src "retry.4gl"
code
  NOP
  LINE 1 src
  PUSH count
  PUSHBYTE 0
  MOVE                      ; count := 0
  PUSHBYTE 2
  JSR "retry.point" 1       ; the entries below the call are the program's own after a jump:
  LINE 2 src                ; the result is used at once
  JSR_P "abs" 1             ; 0 when set, 1 after each jump
  X_INCR count
  PUSH count
  PUSHBYTE 3
  CBGE after
  F_JSR_0P jumper           ; does not come back
  PUSHBYTE 98
  JSR_P "abs" 1
after:
  LINE 3 src
  PUSHBYTE 2
  JSR "retry.level" 1
  JSR_P "abs" 1             ; 2 jumps
  F_JSR_0P setter
  PUSHBYTE 3
  JSR "jump.retry.point" 1
  JSR_P "abs" 1             ; -1: the frame is gone
  PUSHBYTE 3
  JSR "retry.level" 1
  JSR_P "abs" 1             ; -2
  PUSHBYTE 9
  JSR "retry.level" 1
  JSR_P "abs" 1             ; -1: no such point
  PUSHBYTE 9
  JSR "jump.retry.point" 1
  JSR_P "abs" 1             ; -1
  LINE 4 src
  JSR_0P "exit"
jumper:
  SUB_TEXT jlink jumper
  PUSH x
  PUSHBYTE 7
  MOVE
  PUSHBYTE 2
  JSR_P "jump.retry.point" 1
  PUSHBYTE 99
  JSR_P "abs" 1             ; never
  RET
jlink:
  SUB_LINK args= locals=x
setter:
  SUB_TEXT slink setter
  PUSHBYTE 3
  JSR_B "retry.point" 1     ; the one-byte form
  JSR_P "abs" 1             ; 0
  RET
slink:
  SUB_LINK args= locals=x
end
