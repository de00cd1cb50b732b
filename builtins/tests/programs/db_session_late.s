; db.set.notransaction after the first database built-in changes nothing.
object relno=72 flags=NAMES
code
  NOP
  JSR_0P "abs"
  JSR_0P "db.set.notransaction"
  JSR_0P "abs"
  JSR_0P "exit"
end
