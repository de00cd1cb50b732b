; An object flagged 0x1: the shell's shared session.
object relno=72 flags=NAMES|1
code
  NOP
  JSR_0P "abs"
  JSR_0P "exit"
end
