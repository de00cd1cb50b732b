; A retry point in a frame that has gone, at a place where a later call of the same routine
; from the same call site pushes a frame that differs only in its argument position (one more
; entry on the symbol stack): the jump must fail. "abs" records what it is given.
object relno=72 flags=NAMES
symbol round LONG|EXTERN
function probe entry=probe
string src "frame.4gl"
code
  NOP
  LINE 1 src
  PUSH round
  PUSHBYTE 0
  MOVE
again:
  F_JSR_0P probe            ; round 0 sets retry point 4, round 1 tries to jump to it
  PUSHBYTE 0                ; one entry more on the symbol stack for the next round
  X_INCR round
  PUSH round
  PUSHBYTE 2
  CBLT again
  LINE 2 src
  JSR_0P "exit"
probe:
  SUB_TEXT plink probe
  PUSH round
  PUSHBYTE 0
  CBNE second
  PUSHBYTE 4
  JSR_P "retry.point" 1
  RET
second:
  PUSHBYTE 4
  JSR "retry.level" 1
  JSR_P "abs" 1             ; -2
  PUSHBYTE 4
  JSR "jump.retry.point" 1
  JSR_P "abs" 1             ; -1
  RET
plink:
  SUB_LINK args= locals=
end
