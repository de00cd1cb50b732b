; The second shell of a mailbox exchange: its own box "peer" (key 49153, after the test's
; "main"), the key of "main" (49152), then a message of type 5 and one of type 3 to it; it ends
; without closing its box. Lines 10, 20, 30 and 40 pass when each step gives what it should, a
; line 9x when it does not.
object relno=72 flags=NAMES
symbol key LONG|EXTERN
symbol rc LONG|EXTERN
string src "mbox.4gl"
code
  NOP
  LINE 10 src
  PUSH key
  PUSHLONG 1
  PUSHS "peer"
  PUSHLONG 0
  JSR "open.message" 3
  MOVE
  PUSH key
  PUSHLONG 49153
  CBEQ own
  LINE 91 src
  JSR_0P "exit"
own:
  LINE 20 src
  PUSH key
  PUSHLONG 1
  PUSHS "main"
  PUSHLONG 2
  JSR "open.message" 3
  MOVE
  PUSH key
  PUSHLONG 49152
  CBEQ found
  LINE 92 src
  JSR_0P "exit"
found:
  LINE 30 src
  PUSH rc
  PUSH key
  PUSHLONG 5
  PUSHS "five"
  JSR "send.message" 3
  MOVE
  PUSH rc
  PUSHLONG 0
  CBEQ five
  LINE 93 src
  JSR_0P "exit"
five:
  LINE 40 src
  PUSH rc
  PUSH key
  PUSHLONG 3
  PUSHS "three"
  JSR "send.message" 3
  MOVE
  PUSH rc
  PUSHLONG 0
  CBEQ three
  LINE 94 src
  JSR_0P "exit"
three:
  LINE 50 src
  JSR_0P "exit"
