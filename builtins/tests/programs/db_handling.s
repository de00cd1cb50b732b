; One database error handed to the error handling until it returns: the test chooses where
; retry point 1 stands (mode 0 none, 1 here, 2 in a routine that has returned) and sets the
; bypass variables; "abs" hands the case's error to db_error_handling.
object relno=72 flags=NAMES
symbol error.bypass LONG|EXTERN
symbol error.bypass.with.retry LONG|EXTERN
symbol mode LONG|EXTERN
symbol rc LONG|EXTERN
function setter entry=setter
string src "handling.4gl"
code
  NOP
  LINE 1 src
  PUSH mode
  PUSH error.bypass
  PUSH error.bypass.with.retry
  JSR_P "sqrt" 3            ; the test fills the mode and the bypass variables
  PUSH mode
  PUSHBYTE 1
  CBNE other
  PUSHBYTE 1
  JSR_P "retry.point" 1     ; mode 1: a jump comes back here
  BRA go
other:
  PUSH mode
  PUSHBYTE 2
  CBNE go
  F_JSR_0P setter           ; mode 2: the frame of retry point 1 is gone
go:
  LINE 2 src
  PUSH rc
  JSR_0 "abs"               ; the handling
  MOVE
  JSR_0P "exit"
setter:
  SUB_TEXT slink setter
  PUSHBYTE 1
  JSR_P "retry.point" 1
  RET
slink:
  SUB_LINK args= locals=
end
