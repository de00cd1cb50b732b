; Sets the child-transaction flag, starts a child and ends before the child runs.
object relno=72 flags=NAMES
code
  NOP
  JSR_0P "abs"
  PUSHBYTE 1
  JSR_P "db.set.child.transaction" 1
  PUSHS "otsdbs0003"
  JSR_P "activate" 1
  JSR_0P "exit"
end
