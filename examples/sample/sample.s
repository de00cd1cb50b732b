; The sample application: adds up the squares of 1 to 10 in a counting loop (each square by a
; call of the local routine "square"), checks the sum, joins a greeting from two strings and
; checks it, sets a retry point and jumps back to it once (routine "retrying"), and ends its
; process through the built-in "exit". The LINE numbers tell in a trace
; which way it went: line 20 and 21 only when both checks hold, line 90 when one failed.
object relno=72 flags=NAMES
symbol i LONG|EXTERN
symbol sum LONG|EXTERN
symbol n LONG
symbol greeting STRING|EXTERN 40
function square entry=square
function retrying entry=retrying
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
  LINE 21 src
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
; Retry point 2: set at line 40 (retry.point answers 0), jumped back to at line 41; back at the
; retry point it answers 1 (line 42), and retry.level(2) then counts one jump (line 43). Line 49
; when something else happened.
retrying:
  SUB_TEXT rlink retrying
  LINE 40 src
  PUSHBYTE 2
  JSR "retry.point" 1
  PUSHBYTE 0
  CBNE rback              ; 1: back by the jump
  LINE 41 src
  PUSHBYTE 2
  JSR_P "jump.retry.point" 1
  LINE 49 src             ; only when the jump failed
  RET
rback:
  LINE 42 src
  PUSHBYTE 2
  JSR "retry.level" 1
  PUSHBYTE 1
  CBNE rbad
  LINE 43 src
  RET
rbad:
  LINE 49 src
  RET
rlink:
  SUB_LINK args= locals=
end
