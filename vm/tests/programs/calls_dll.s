; A routine of another object: triple(n) = 3 n.
object relno=72 flags=NAMES
decl triple fn=triple argc=1
symbol n LONG
function triple entry=triple
code
  NOP
triple:
  SUB_TEXT link triple
  TXY_ADD n n
  TTX_ADD n
  RET
link:
  SUB_LINK args=n locals=
end
