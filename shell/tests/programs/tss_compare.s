; CBEQ of a FIXED "ab " against a TSS "ab": with a multibyte text store (UTF-T) the symbol t keeps
; TSS_STRING, the compare ignores the trailing blank and branches (line 21); in the plain store
; mode t is a plain string, the bytes differ and it does not (line 20). Both end at line 30.
object relno=72 flags=NAMES
symbol fx STRING|FIXED|EXTERN 3
symbol t STRING|TSS_STRING|EXTERN 2
string src "tss.4gl"
code
  NOP
  LINE 10 src
  PUSH fx
  PUSHS "ab "
  MOVE
  PUSH t
  PUSHS "ab"
  MOVE
  PUSH fx
  PUSH t
  CBEQ same
  LINE 20 src
  BRA done
same:
  LINE 21 src
done:
  LINE 30 src
  JSR_0P "exit"
