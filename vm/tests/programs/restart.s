; The test built-in "exp" leaves through the interpreter's re-entry point; "abs" records after it.
object relno=72
code
  NOP
  JSR_0P "exp"
  JSR_0P "abs"
  JSR_0P "exit"
end
