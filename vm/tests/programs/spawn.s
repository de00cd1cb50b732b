; The test built-in "cos" creates a child process while this one runs; then it ends.
object relno=72
code
  NOP
  JSR_0P "cos"
  JSR_0P "exit"
end
