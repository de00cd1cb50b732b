; Variables that the expression tests read and write through the expression language.
object relno=72 flags=NAMES
symbol n LONG|EXTERN
symbol d DOUBLE|EXTERN
symbol t STRING|EXTERN 10
symbol v LONG|ARRAY|EXTERN 3
code
  NOP
  JSR_0P "exit"
end
