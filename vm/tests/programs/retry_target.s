; The other process of the process-symbol tests: its variables are filled by the test, read
; and written by the caller; it waits ("sqrt") until the caller has ended, then "tan" records
; the data of what the caller wrote into it.
object relno=72 flags=NAMES
symbol total LONG|EXTERN
symbol title STRING|EXTERN 20
symbol back LONG|EXTERN
symbol nums LONG|ARRAY|EXTERN 4 3
symbol names STRING|ARRAY|FIXED|EXTERN 10 3
symbol a23456789b123456789c123456789d123456789e123456789f123456789g123 LONG|EXTERN
code
  NOP
again:
  JSR_0 "sqrt"
  PUSHBYTE 0
  CBEQ again
  PUSH total
  JSR_P "tan" 1
  PUSH back
  JSR_P "tan" 1
  PUSH nums
  JSR_P "tan" 1
  PUSH names
  JSR_P "tan" 1
  JSR_0P "exit"
end
