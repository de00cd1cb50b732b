; Predefined variables: "e", and "fattr.step" whose alias field "ttgfd100.stsz" stands here as a
; plain external; "fattr.descr$" has no alias field. The code sets fattr.step; the test built-in
; "cos" reads the field back.
object relno=72 flags=NAMES
symbol e LONG|EXTERN
symbol fattr.step LONG|EXTERN
symbol ttgfd100.stsz LONG|EXTERN
symbol fattr.descr$ STRING|EXTERN 20
symbol prog.name$ STRING|EXTERN 16
symbol background LONG|EXTERN
code
  NOP
  PUSH fattr.step
  PUSHBYTE 42
  MOVE
  JSR_0P "cos"
  JSR_0P "exit"
end
