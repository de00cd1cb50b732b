; The sample's form session, the session "tssmp1000m000": the shell starts this object by its
; path, whose file name is the session code, so the process's forms come from the session's
; record in ttadv999 (written by the routine "sessrec" of the sample). It reads its form
; "fsmp100" (the code and quantity of an item of sasmp100), selects the first field, takes the
; code typed at the display server, checks it against its domain, zooms from the quantity to the
; session "tssmp1001m000" (the object "osmpzm", which shows its own form and returns 55), takes
; that value as the quantity's input, checks it, stores the row, shows the first field again with
; output.field and reports what it stored through dialog: "form session: A7 55 stored" (line 11),
; or "form session: a step failed with R" (line 90; the instruction trace shows which line).
object relno=72 flags=NAMES
symbol tsasmp100 LONG|EXTERN
symbol sasmp100.code STRING|EXTERN 6
symbol sasmp100.descr STRING|EXTERN 20
symbol sasmp100.qty LONG|EXTERN
symbol rc LONG|EXTERN
symbol fld STRING|EXTERN 20
symbol msg STRING|EXTERN 40
string src "form.4gl"
code
  NOP
  LINE 1 src
  PUSH rc
  JSR_0 "read.form"
  MOVE
  PUSH rc
  PUSHBYTE 0
  CBNE bad
  LINE 2 src
  PUSH rc
  PUSHBYTE 6
  JSR "form.control" 1
  MOVE                    ; first.field: the code
  PUSH rc
  PUSHBYTE 0
  CBNE bad
  LINE 3 src
  PUSH rc
  JSR_0 "input.field"
  MOVE                    ; the code, typed at the display server
  PUSH rc
  PUSHBYTE 0
  CBNE bad
  LINE 4 src
  PUSH rc
  PUSH fld
  PUSH msg
  JSR "check.domain" 2
  MOVE
  PUSH rc
  PUSHBYTE 0
  CBNE bad
  LINE 5 src
  PUSH rc
  JSR_0 "next.field"
  MOVE                    ; the quantity
  PUSH rc
  PUSHBYTE 0
  CBNE bad
  LINE 6 src
  PUSH rc
  JSR_0 "act.zoom"
  MOVE                    ; the zoom session shows its form and returns 55
  PUSH rc
  PUSHBYTE 0
  CBNE bad
  LINE 7 src
  PUSH rc
  JSR_0 "input.field"
  MOVE                    ; the zoom's value becomes the quantity's input
  PUSH rc
  PUSHBYTE 0
  CBNE bad
  LINE 8 src
  PUSH rc
  PUSH fld
  PUSH msg
  JSR "check.domain" 2
  MOVE
  PUSH rc
  PUSHBYTE 0
  CBNE bad
  LINE 9 src
  PUSH rc
  PUSH tsasmp100
  JSR "db.insert" 1
  MOVE
  PUSH rc
  PUSHBYTE 0
  CBNE bad
  PUSH rc
  JSR_0 "commit.transaction"
  MOVE
  PUSH rc
  PUSHBYTE 0
  CBNE bad
  LINE 10 src
  PUSH rc
  PUSHBYTE 6
  JSR "form.control" 1
  MOVE
  PUSH rc
  PUSHBYTE 0
  CBNE bad
  PUSH rc
  JSR_0 "output.field"
  MOVE                    ; the stored code shown again
  PUSH rc
  PUSHBYTE 0
  CBNE bad
  LINE 11 src
  PUSHLONG 1
  PUSHS "form session: %s %d stored"
  PUSH sasmp100.code
  JSR "strip$" 1
  PUSH sasmp100.qty
  JSR_P "dialog" 4
  JSR_0P "exit"
bad:
  LINE 90 src
  PUSHLONG 1
  PUSHS "form session: a step failed with %d"
  PUSH rc
  JSR_P "dialog" 3
  JSR_0P "exit"
end
