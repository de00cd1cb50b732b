; "tan" must wait twice before it finishes; the arguments stay pushed meanwhile.
object relno=72 flags=NAMES
code
  NOP
  PUSHBYTE 1
  JSR_0P "abs"
  PUSHBYTE 2
  PUSHBYTE 3
  JSR "tan" 2
  JSR_P "abs" 2            ; 1 and the result 5
  JSR_0P "exit"
end
