; Every argument form of the built-in calls; the test built-in "cos" records the argument count
; it is given and the symbol-stack depth at the call (comments: depth before, recorded pair).
object relno=72
code
  NOP
  PUSHBYTE 1
  PUSHBYTE 2
  JSR "cos" 2          ; 2 -> (2, 1); the result entry stays
  JSR_0 "cos"          ; 1 -> (0, 2); stays
  PUSHBYTE 3
  JSR_P "cos" 1        ; 3 -> (1, 3); dropped: 2
  JSR_0P "cos"         ; 2 -> (0, 3); 2
  PUSHBYTE 4
  PUSHBYTE 5
  JSR_B "cos" 2        ; 4 -> (2, 3); stays
  JSR_0_B "cos"        ; 3 -> (0, 4); stays
  PUSHBYTE 6
  JSR_P_B "cos" 1      ; 5 -> (1, 5); 4
  JSR_0P_B "cos"       ; 4 -> (0, 5); 4
  JSR_0P "cos"         ; 4 -> (0, 5)
  JSR_0P "exit"
end
