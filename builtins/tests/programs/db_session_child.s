; A child that records its session and waits for a child of its own.
object relno=72 flags=NAMES
code
  NOP
  JSR_0P "abs"
  PUSHS "otsdbs0003"
  JSR_P "wait.and.activate" 1
  JSR_0P "exit"
end
