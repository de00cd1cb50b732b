; The sample application: adds up the squares of 1 to 10 in a counting loop (each square by a
; call of the local routine "square"), checks the sum, joins a greeting from two strings and
; checks it, and ends its process through the built-in "exit". The LINE numbers tell in a trace
; which way it went: line 20 and 21 only when both checks hold, line 90 when one failed.
; The routine "buckets" (lines 30-33) starts a worker process (activate), sends it a vms message
; and gathers the three squares it sends back in buckets; it returns 1 when they came in order
; from the worker.
object relno=72 flags=NAMES
symbol i LONG|EXTERN
symbol sum LONG|EXTERN
symbol n LONG
symbol greeting STRING|EXTERN 40
function square entry=square
function buckets entry=buckets
symbol wpid LONG
symbol from LONG
symbol got STRING 10
symbol all STRING 20
symbol k LONG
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
buckets:
  SUB_TEXT blink buckets
  LINE 30 src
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
  LINE 31 src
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
  LINE 32 src
  PUSH all
  PUSHS "149"
  CBNE bbad
  LINE 33 src
  PUSHBYTE 1
  RET
bbad:
  PUSHBYTE 0
  RET
blink:
  SUB_LINK args= locals=wpid,from,got,all,k
end
