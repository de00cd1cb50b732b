; Messages to itself (pid @SELF@): an event array (filled 1..4 by the test built-in "sin"), a
; DOUBLE kind (refused), a length-limited text received into a FIXED buffer, a masked one with
; the five-argument receive.buffer; then the argument counts that are refused.
object relno=72 flags=NAMES
symbol ev LONG|ARRAY|EXTERN 4
symbol r LONG|EXTERN
symbol n LONG|EXTERN
symbol len LONG|EXTERN
symbol t LONG|EXTERN
symbol buf STRING|FIXED|EXTERN 8
symbol mk STRING|EXTERN 40
symbol got STRING|EXTERN 40
code
  NOP
  PUSH ev
  JSR_P "sin" 1
  PUSH r
  PUSHS "e"
  PUSH ev
  PUSHS ""
  PUSHBYTE @SELF@
  JSR "vms.send" 4
  MOVE
  PUSH r
  JSR_P "abs" 1
  PUSH r
  PUSHS "d"
  PUSHFP 1.5
  PUSHS ""
  PUSHBYTE @SELF@
  JSR "vms.send" 4
  MOVE
  PUSH r
  JSR_P "abs" 1
  PUSH got
  PUSH t
  PUSHBYTE 1
  JSR "vms.receive$" 2
  MOVE                    ; the event message
  PUSH t
  PUSH got
  JSR_P "abs" 2
  PUSHS "abcdef"
  PUSHBYTE 2
  PUSHS ""
  PUSHBYTE @SELF@
  PUSHBYTE 3
  JSR_P "vms.send" 5
  PUSH n
  PUSH buf
  PUSH len
  JSR "vms.receive.buffer" 2
  MOVE
  PUSH n
  PUSH buf
  PUSH len
  JSR_P "abs" 3
  PUSHS "mk"
  JSR_P "vms.add.mask" 1
  PUSHS "wxyz0123456789"
  PUSHBYTE 9
  PUSHS "mk"
  PUSHBYTE @SELF@
  JSR_P "vms.send" 4
  PUSH t
  PUSHBYTE 9
  MOVE
  PUSH n
  PUSH buf
  PUSH len
  PUSH t
  PUSHBYTE 1
  PUSH mk
  JSR "vms.receive.buffer" 5
  MOVE
  PUSH n
  PUSH buf
  PUSH len
  PUSH mk
  JSR_P "abs" 4
  PUSH n
  PUSH buf
  JSR "vms.receive.buffer" 1
  MOVE
  PUSH got
  PUSH t
  PUSH mk
  PUSH t
  JSR "vms.peek$" 3
  MOVE
  PUSH n
  PUSH got
  JSR_P "abs" 2
  JSR_0P "exit"
