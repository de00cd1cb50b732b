; The child of put.ref.var: "tan" reads the key its parent put into it.
object relno=72 flags=NAMES
symbol tcitm001.name STRING|EXTERN 8
code
  NOP
  PUSH tcitm001.name
  PUSH tcitm001.name
  JSR_P "tan" 2
  JSR_0P "exit"
end
