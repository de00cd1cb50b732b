; "abs" records, "sleep" must wait once (CPU_ENTRY) before it finishes.
object relno=72
code
  NOP
  JSR_0P "abs"
  JSR_0P "sleep"
  JSR_0P "abs"
  JSR_0P "exit"
