; Listens to the mask "@M@" and records @N@ messages with their type-and-sender value and mask.
object relno=72 flags=NAMES
symbol t LONG|EXTERN
symbol n LONG|EXTERN
symbol got STRING|EXTERN 60
symbol mk STRING|EXTERN 60
code
  NOP
  PUSHS "@M@"
  JSR_P "vms.add.mask" 1
  PUSHS "@M2@"
  JSR_P "vms.add.mask" 1
again:
  PUSH t
  PUSHBYTE 0
  MOVE
  PUSH got
  PUSH t
  PUSHBYTE 0
  PUSH mk
  JSR "vms.receive$" 3
  MOVE
  PUSH t
  PUSH got
  PUSH mk
  JSR_P "abs" 3
  X_INCR n
  PUSH n
  PUSHBYTE @N@
  B_CBLT again
  JSR_0P "exit"
