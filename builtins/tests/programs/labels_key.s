; Resolves four labels named by lookup keys (15 arguments) between the two test built-ins.
object relno=72 flags=NAMES
symbol lang STRING|EXTERN 1
symbol pkg STRING|EXTERN 2
symbol version STRING|EXTERN 4
symbol release STRING|EXTERN 2
symbol customer STRING|EXTERN 4
symbol reqflags LONG|EXTERN
symbol count LONG|EXTERN
symbol texts STRING|ARRAY|EXTERN 20 4
symbol heights LONG|ARRAY|EXTERN 4
symbol lengths LONG|ARRAY|EXTERN 4
symbol defaults STRING|ARRAY|EXTERN 12 4
symbol reqh LONG|ARRAY|EXTERN 4
symbol reql LONG|ARRAY|EXTERN 4
symbol lflags LONG|ARRAY|EXTERN 4
symbol names STRING|ARRAY|EXTERN 29 4
symbol contexts LONG|ARRAY|EXTERN 4
symbol rc LONG|EXTERN
code
  NOP
  PUSH lang
  PUSH pkg
  PUSH version
  PUSH release
  PUSH customer
  PUSH reqflags
  PUSH count
  PUSH texts
  PUSH heights
  PUSH lengths
  PUSH defaults
  PUSH reqh
  PUSH reql
  PUSH lflags
  PUSH names
  PUSH contexts
  JSR_P "abs" 16         ; the test fills the arguments
  PUSH rc
  PUSH lang
  PUSH pkg
  PUSH version
  PUSH release
  PUSH customer
  PUSH reqflags
  PUSH count
  PUSH texts
  PUSH heights
  PUSH lengths
  PUSH defaults
  PUSH reqh
  PUSH reql
  PUSH lflags
  PUSH names
  JSR "resolve.labels.by.lookupkey" 15
  MOVE                    ; rc := the result
  PUSH rc
  PUSH texts
  PUSH heights
  PUSH lengths
  JSR_P "sqrt" 4          ; the test reads the results
  JSR_0P "exit"
end
