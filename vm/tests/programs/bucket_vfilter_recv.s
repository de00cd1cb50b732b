; vms receive filters: waits for a message of type 5, then takes what type -5 lets through
; without waiting, then finds nothing with filter 0 and no wait (sender -1, empty text).
object relno=72 flags=NAMES
symbol t LONG|EXTERN
symbol got STRING|EXTERN 40
code
  NOP
  PUSH t
  PUSHBYTE 5
  MOVE
  PUSH got
  PUSH t
  JSR "vms.receive$" 1
  MOVE                    ; waits until a type 5 comes
  PUSH t
  PUSH got
  JSR_P "abs" 2
  PUSH t
  PUSHNEGB 5
  MOVE
  PUSH got
  PUSH t
  PUSHBYTE 1
  JSR "vms.receive$" 2
  MOVE
  PUSH t
  PUSH got
  JSR_P "abs" 2
  PUSH t
  PUSHBYTE 0
  MOVE
  PUSH got
  PUSH t
  PUSHBYTE 1
  JSR "vms.receive$" 2
  MOVE
  PUSH t
  PUSH got
  JSR_P "abs" 2
  JSR_0P "exit"
