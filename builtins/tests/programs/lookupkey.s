; Hashes the code and context the test gives into a key, unhashes that key into a second code
; and context, and hands all of them back.
object relno=72 flags=NAMES
symbol code STRING|EXTERN 20
symbol context LONG|EXTERN
symbol key STRING|EXTERN 35
symbol code2 STRING|EXTERN 20
symbol context2 LONG|EXTERN
symbol rc LONG|EXTERN
symbol rc2 LONG|EXTERN
code
  NOP
  PUSH code
  PUSH context
  PUSH key
  JSR_P "abs" 3            ; the test fills code, context (and key)
  PUSH rc
  PUSH code
  PUSH context
  PUSH key
  JSR "lookupkey.hash" 3
  MOVE
  PUSH rc2
  PUSH code2
  PUSH context2
  PUSH key
  JSR "lookupkey.unhash" 3
  MOVE
  PUSH rc
  PUSH rc2
  PUSH key
  PUSH code2
  PUSH context2
  JSR_P "sqrt" 5           ; the test reads the results
  JSR_0P "exit"
end
