; A transaction under TEST_RETRY: retry point 1, a retry-mode write ("abs", through the database
; layer), the commit; "tan" records the commit's result.
object relno=72 flags=NAMES
code
  NOP
  PUSHBYTE 1
  JSR_P "retry.point" 1
  JSR_0P "abs"
  JSR_0 "commit.transaction"
  JSR_P "tan" 1
  JSR_0P "exit"
end
