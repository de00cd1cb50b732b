; The sample application: adds up the squares of 1 to 10 in a counting loop (each square by a
; call of the local routine "square"), checks the sum, joins a greeting from two strings and
; checks it, has a worker process send it squares in buckets (routine "buckets", lines 40-43),
; resolves two labels (routine "labels": one from a label index, one its default), sets a retry
; point and jumps back to it once (routine "retrying", lines 50-53), runs a command through
; the shell server and checks its exit status (routine "runcmd", lines 60-69, which reports it as
; a trace line), and ends its process through the built-in "exit". The LINE numbers tell in a
; trace which way it went: line 20 and 21 only when the checks hold, line 90 when one failed.
; The routine "buckets" starts a worker process (activate), sends it a vms message and gathers
; the three squares it sends back in buckets; it returns 1 when they came in order from the worker.
object relno=72 flags=NAMES
symbol i LONG|EXTERN
symbol sum LONG|EXTERN
symbol n LONG
symbol greeting STRING|EXTERN 40
function square entry=square
function labels entry=labels
symbol lb_lang STRING|EXTERN 1
symbol lb_pkg STRING|EXTERN 2
symbol lb_version STRING|EXTERN 4
symbol lb_release STRING|EXTERN 2
symbol lb_customer STRING|EXTERN 4
symbol lb_flags LONG|EXTERN
symbol lb_count LONG|EXTERN
symbol lb_texts STRING|ARRAY|EXTERN 20 2
symbol lb_heights LONG|ARRAY|EXTERN 2
symbol lb_lengths LONG|ARRAY|EXTERN 2
symbol lb_defaults STRING|ARRAY|EXTERN 12 2
symbol lb_reqh LONG|ARRAY|EXTERN 2
symbol lb_reql LONG|ARRAY|EXTERN 2
symbol lb_lflags LONG|ARRAY|EXTERN 2
symbol lb_codes STRING|ARRAY|EXTERN 17 2
symbol lb_contexts LONG|ARRAY|EXTERN 2
symbol lb_rc LONG|EXTERN
function buckets entry=buckets
symbol wpid LONG
symbol from LONG
symbol got STRING 10
symbol all STRING 20
symbol k LONG
function retrying entry=retrying
function runcmd entry=runcmd
symbol status LONG|EXTERN
string src "sample.4gl"
code
  NOP
  LINE 1 src
  PUSH sum
  PUSHBYTE 0
  MOVE                    ; sum := 0
  PUSH i
  PUSHBYTE 1
  MOVE                    ; i := 1
loop:
  LINE 3 src
  PUSH sum
  PUSH sum
  PUSH i
  F_JSR 1 square          ; square(i)
  ADD
  MOVE                    ; sum := sum + square(i)
  X_INCR i                ; i := i + 1
  PUSH i
  PUSHBYTE 10
  B_CBLE loop             ; while i <= 10
  LINE 5 src
  PUSH sum
  PUSHINT 385
  CBNE wrong              ; 1 + 4 + 9 + ... + 100
  F_JSR_0P runcmd         ; a command through the shell server
  LINE 20 src
  PUSH greeting
  PUSHS "Hello, "
  PUSHS "sample"
  CAT
  MOVE                    ; greeting := "Hello, " & "sample"
  PUSH greeting
  PUSHS "Hello, sample"
  CBNE wrong
  F_JSR_0 buckets
  PUSHBYTE 1
  CBNE wrong              ; the worker's buckets
  LINE 21 src
  F_JSR_0P labels         ; the labels of the sample from its label index
  F_JSR_0P retrying       ; a retry point, jumped back to once
  JSR_0P "exit"
wrong:
  LINE 90 src
  JSR_0P "exit"
square:
  SUB_TEXT link square
  LINE 10 src
  TXY_MUL n n             ; return n * n
  RET
link:
  SUB_LINK args=n locals=
; The labels of the sample: "sample.title" (context 1) from the label index of package "sa",
; release "c" of version "B40", in the user's language ("?"); "sample.none" is in no index and
; gets its default ("no label", 8 columns). Line 31 when both came back as expected, 39 when not.
labels:
  SUB_TEXT lblink labels
  LINE 30 src
  PUSH lb_lang
  PUSHS "?"
  MOVE
  PUSH lb_pkg
  PUSHS "sa"
  MOVE
  PUSH lb_version
  PUSHS "B40"
  MOVE
  PUSH lb_release
  PUSHS "c"
  MOVE
  PUSH lb_count
  PUSHBYTE 2
  MOVE
  PUSHBYTE 1
  PUSHBYTE 1
  POFF lb_codes
  PUSHS "sample.title"
  MOVE                    ; codes(1) := "sample.title"
  PUSHBYTE 1
  PUSHBYTE 2
  POFF lb_codes
  PUSHS "sample.none"
  MOVE                    ; codes(2) := "sample.none"
  PUSHBYTE 1
  PUSHBYTE 2
  POFF lb_defaults
  PUSHS "no label"
  MOVE                    ; defaults(2) := "no label"
  PUSHBYTE 1
  POFF lb_contexts
  PUSHBYTE 1
  MOVE
  PUSHBYTE 2
  POFF lb_contexts
  PUSHBYTE 1
  MOVE
  PUSHBYTE 1
  POFF lb_reqh
  PUSHBYTE 1
  MOVE
  PUSHBYTE 1
  POFF lb_reql
  PUSHBYTE 20
  MOVE
  PUSH lb_rc
  PUSH lb_lang
  PUSH lb_pkg
  PUSH lb_version
  PUSH lb_release
  PUSH lb_customer
  PUSH lb_flags
  PUSH lb_count
  PUSH lb_texts
  PUSH lb_heights
  PUSH lb_lengths
  PUSH lb_defaults
  PUSH lb_reqh
  PUSH lb_reql
  PUSH lb_lflags
  PUSH lb_codes
  PUSH lb_contexts
  JSR "resolve.labels.by.codepair" 16
  MOVE                    ; rc := resolve.labels.by.codepair(...)
  PUSH lb_rc
  PUSHBYTE 0
  CBNE lbwrong
  PUSHBYTE 1
  POFF lb_lengths
  PUSHBYTE 18
  CBNE lbwrong            ; texts(1) found: its length
  PUSHBYTE 1
  PUSHBYTE 1
  POFF lb_texts
  PUSHS "Sample application  "
  CBNE lbwrong            ; texts(1) from the index, blank-filled
  PUSHBYTE 2
  POFF lb_lengths
  PUSHBYTE 8
  CBNE lbwrong            ; texts(2) its default: the length of "no label"
  LINE 31 src
  RET
lbwrong:
  LINE 39 src
  RET
lblink:
  SUB_LINK args= locals=
buckets:
  SUB_TEXT blink buckets
  LINE 40 src
  PUSH wpid
  PUSHS "osampwk"
  JSR "activate" 1        ; wpid := activate("osampwk")
  MOVE
  PUSHS "squares"
  PUSHBYTE 1
  PUSHS ""
  PUSH wpid
  JSR_P "vms.send" 4      ; the job, a vms message of type 1 to the worker
  PUSH all
  PUSHS ""
  MOVE
  PUSH k
  PUSHBYTE 0
  MOVE
bloop:
  LINE 41 src
  PUSH got
  PUSH from
  JSR "receive.bucket$" 1 ; waits until the worker has sent
  MOVE
  PUSH from
  PUSH wpid
  CBNE bbad               ; every bucket comes from the worker
  PUSH all
  PUSH all
  PUSH got
  CAT
  MOVE                    ; all := all & got
  X_INCR k
  PUSH k
  PUSHBYTE 3
  B_CBLT bloop
  LINE 42 src
  PUSH all
  PUSHS "149"
  CBNE bbad
  LINE 43 src
  PUSHBYTE 1
  RET
bbad:
  PUSHBYTE 0
  RET
blink:
  SUB_LINK args= locals=wpid,from,got,all,k
; Retry point 2: set at line 50 (retry.point answers 0), jumped back to at line 51; back at the
; retry point it answers 1 (line 52), and retry.level(2) then counts one jump (line 53). Line 59
; when something else happened.
retrying:
  SUB_TEXT rlink retrying
  LINE 50 src
  PUSHBYTE 2
  JSR "retry.point" 1
  PUSHBYTE 0
  CBNE rback              ; 1: back by the jump
  LINE 51 src
  PUSHBYTE 2
  JSR_P "jump.retry.point" 1
  LINE 59 src             ; only when the jump failed
  RET
rback:
  LINE 52 src
  PUSHBYTE 2
  JSR "retry.level" 1
  PUSHBYTE 1
  CBNE rbad
  LINE 53 src
  RET
rbad:
  LINE 59 src
  RET
rlink:
  SUB_LINK args= locals=
; runcmd: runs "exit 3" of /bin/sh through cmdhost, waits for it and reports its exit status as
; a trace line: line 62 when it is 3, line 69 otherwise.
runcmd:
  SUB_TEXT runlink runcmd
  LINE 60 src
  PUSH status
  PUSHS "/bin/sh"
  PUSHS "-c \"exit 3\""
  PUSHBYTE 1
  JSR "run.prog" 3
  MOVE                    ; status := run.prog("/bin/sh", "-c \"exit 3\"", 1)
  LINE 61 src
  PUSH status
  PUSHBYTE 3
  CBNE runbad
  LINE 62 src
  PUSHS "sample: the command through cmdhost exited with status 3"
  JSR_P "vsh.mesg$" 1
  RET
runbad:
  LINE 69 src
  PUSHS "sample: the command through cmdhost did not report status 3"
  JSR_P "vsh.mesg$" 1
  RET
runlink:
  SUB_LINK args= locals=
end
