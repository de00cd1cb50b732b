; Listens to its children's start and end, starts the child @CHILD@ (activate)
; and records the two messages that come from it.
object relno=72 flags=NAMES
symbol t LONG|EXTERN
symbol c LONG|EXTERN
symbol got STRING|EXTERN 60
symbol mk STRING|EXTERN 60
code
  NOP
  PUSHS "vms.startup.child"
  JSR_P "vms.add.mask" 1
  PUSHS "vms.exit.child"
  JSR_P "vms.add.mask" 1
  PUSH c
  PUSHS "@CHILD@"
  JSR "activate" 1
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
  PUSH t
  PUSHBYTE 0
  MOVE                    ; any type again (t now holds the sender)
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
  PUSH c
  JSR_P "abs" 1
  JSR_0P "exit"
