; db.set.notransaction before the first database built-in, and again after it.
object relno=72 flags=NAMES
code
  NOP
  JSR_0P "db.set.notransaction"
  JSR_0P "abs"
  JSR_0P "db.set.transaction"
  JSR_0P "abs"
  JSR_0P "exit"
end
