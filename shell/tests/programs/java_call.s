; A static Java method, called through the JVM that the call starts: add(2, 3) gives 5 (line 11),
; anything else line 91.
object relno=72 flags=NAMES
symbol rc LONG|EXTERN
string src "java.4gl"
code
  NOP
  LINE 10 src
  PUSH rc
  PUSHS "com.vesk.test.Calls"
  PUSHS "add"
  PUSHLONG 2
  PUSHLONG 3
  JSR "java.execute.static.method.sync" 4
  MOVE
  PUSH rc
  PUSHLONG 5
  CBEQ five
  LINE 91 src
  JSR_0P "exit"
five:
  LINE 11 src
  JSR_0P "exit"
