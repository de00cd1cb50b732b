; The sample application: adds up the squares of 1 to 10 in a counting loop (each square by a
; call of the local routine "square"), checks the sum, joins a greeting from two strings and
; checks it, runs a command through the shell server and checks its exit status (routine
; "runcmd", which reports it as a trace line), and ends its process through the built-in "exit". The LINE numbers tell in a trace
; which way it went: line 20 and 21 only when both checks hold, line 90 when one failed.
object relno=72 flags=NAMES
symbol i LONG|EXTERN
symbol sum LONG|EXTERN
symbol n LONG
symbol greeting STRING|EXTERN 40
function square entry=square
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
; runcmd: runs "exit 3" of /bin/sh through cmdhost, waits for it and reports its exit status as
; a trace line: line 32 when it is 3, line 39 otherwise.
runcmd:
  SUB_TEXT runlink runcmd
  LINE 30 src
  PUSH status
  PUSHS "/bin/sh"
  PUSHS "-c \"exit 3\""
  PUSHBYTE 1
  JSR "run.prog" 3
  MOVE                    ; status := run.prog("/bin/sh", "-c \"exit 3\"", 1)
  LINE 31 src
  PUSH status
  PUSHBYTE 3
  CBNE runbad
  LINE 32 src
  PUSHS "sample: the command through cmdhost exited with status 3"
  JSR_P "vsh.mesg$" 1
  RET
runbad:
  LINE 39 src
  PUSHS "sample: the command through cmdhost did not report status 3"
  JSR_P "vsh.mesg$" 1
  RET
runlink:
  SUB_LINK args= locals=
end
