; The XML-SQL caches set up by xmlinitsql: 3 cursors beside 2 queries (the cursor pool gets the
; query pool's size); a second xmlinitsql gives -1. Line 10 passes when the first gives 0, line
; 20 when the second gives -1 (a line 9x when not); line 30 ends the program.
object relno=72 flags=NAMES
symbol rc LONG|EXTERN
string src "xmlsql.4gl"
code
  NOP
  LINE 10 src
  PUSH rc
  PUSHLONG 3
  PUSHLONG 2
  PUSHLONG 0
  PUSHLONG 0
  JSR "xmlinitsql" 4
  MOVE
  PUSH rc
  PUSHLONG 0
  CBEQ first
  LINE 91 src
  JSR_0P "exit"
first:
  LINE 20 src
  PUSH rc
  PUSHLONG 1
  PUSHLONG 1
  PUSHLONG 0
  PUSHLONG 0
  JSR "xmlinitsql" 4
  MOVE
  PUSH rc
  PUSHLONG -1
  CBEQ second
  LINE 92 src
  JSR_0P "exit"
second:
  LINE 30 src
  JSR_0P "exit"
