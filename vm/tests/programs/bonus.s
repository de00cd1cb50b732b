; The test built-in "log" makes the process a bonus process that waits to retry a display-server
; request; "abs" would record after it.
object relno=72
code
  NOP
  JSR_0P "log"
  JSR_0P "abs"
  JSR_0P "exit"
end
