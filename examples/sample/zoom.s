; The zoom of the sample's form session, the object "osmpzm" of the session "tssmp1001m000": it
; shows its form "fsmp101" (from its session record, as the zooming process started it) and
; returns 55 to the zoomed field.
object relno=72 flags=NAMES
symbol rc LONG|EXTERN
string src "zoom.4gl"
code
  NOP
  LINE 1 src
  PUSH rc
  JSR_0 "read.form"
  MOVE
  PUSH rc
  PUSHBYTE 0
  CBNE none
  LINE 2 src
  PUSHS "55"
  JSR_P "exit" 1
none:
  LINE 3 src
  PUSHS ""
  JSR_P "exit" 1
end
