; The child of the reference copies: the variables of both main tables, nothing else.
object relno=72 flags=NAMES
symbol tcrfp001.code STRING|EXTERN 4
symbol tcrfc001.par STRING|EXTERN 4
code
  NOP
  JSR_0P "exit"
end
