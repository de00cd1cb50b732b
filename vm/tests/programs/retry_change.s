; Change snapshots of a LONG and a STRING: changed before and after on.change.check, after an
; assignment (peeking first), called twice, not.curr, off.change.check.
object relno=72 flags=NAMES
symbol v LONG|EXTERN
symbol s STRING|EXTERN 20
code
  NOP
  PUSH v
  PUSHBYTE 5
  MOVE
  PUSH v
  JSR "changed" 1
  JSR_P "abs" 1             ; -1: no snapshot list yet
  PUSH v
  JSR_P "on.change.check" 1
  PUSH v
  JSR "changed" 1
  JSR_P "abs" 1             ; 0
  PUSH v
  PUSHBYTE 6
  MOVE
  PUSH v
  PUSHBYTE 1
  JSR "changed" 2
  JSR_P "abs" 1             ; 1 (peek: the snapshot stays)
  PUSH v
  JSR "changed" 1
  JSR_P "abs" 1             ; 1
  PUSH v
  JSR "changed" 1
  JSR_P "abs" 1             ; 0
  PUSH v
  JSR_P "not.curr" 1
  PUSH v
  JSR_P "abs" 1             ; 5
  PUSH s
  JSR "changed" 1
  JSR_P "abs" 1             ; -2: no snapshot of s
  PUSH s
  PUSHS "abc"
  MOVE
  PUSH s
  JSR_P "on.change.check" 1
  PUSH s
  PUSHS "abd"
  MOVE
  PUSH s
  JSR "changed" 1
  JSR_P "abs" 1             ; 1
  PUSH s
  JSR_P "not.curr" 1
  PUSH s
  JSR_P "strip$" 1          ; abc
  PUSH v
  JSR_P "off.change.check" 1
  PUSH v
  JSR "changed" 1
  JSR_P "abs" 1             ; -2
  JSR_0P "exit"
end
