; A FIXED string that was never assigned is empty: TBEQ on it branches (line 11), and XXY_CAT of
; "ab" into it gives "ab" and three blanks (line 12). Line 91 or 92 when not.
object relno=72 flags=NAMES
symbol f STRING|FIXED|EXTERN 5
symbol g STRING|FIXED|EXTERN 5
symbol ab STRING|EXTERN 2
string src "fixed.4gl"
code
  NOP
  LINE 10 src
  PUSH f
  TBEQ empty
  LINE 91 src
  JSR_0P "exit"
empty:
  LINE 11 src
  PUSH ab
  PUSHS "ab"
  MOVE
  XXY_CAT g ab
  PUSH g
  PUSHS "ab   "
  CBEQ joined
  LINE 92 src
  JSR_0P "exit"
joined:
  LINE 12 src
  JSR_0P "exit"
