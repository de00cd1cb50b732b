; Unmade slots as the operands of X_INCR, XY_MOVE and TXY_ADD.
object relno=72 flags=NAMES
symbol local LONG
symbol other LONG
code
  NOP
  X_INCR local
  XY_MOVE local other
  TXY_ADD local other
  JSR_0P "abs"
  JSR_0P "exit"
end
