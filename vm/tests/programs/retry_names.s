; Symbols by name and id: get.symbol, link.on.stack (the result is the symbol itself, so a
; MOVE into it assigns the variable) and push.by.name; then an unknown id, which is fatal.
object relno=72 flags=NAMES
symbol v LONG|EXTERN
symbol id LONG|EXTERN
code
  NOP
  PUSH v
  PUSHBYTE 3
  MOVE
  PUSH id
  PUSHS "v"
  JSR "get.symbol" 1
  MOVE
  PUSH id
  JSR_P "abs" 1             ; the id (non-zero)
  PUSHS "nosuch"
  JSR "get.symbol" 1
  JSR_P "abs" 1             ; 0
  PUSH id
  JSR "link.on.stack" 1
  PUSHBYTE 8
  MOVE                      ; v := 8 through the linked entry
  PUSH v
  JSR_P "abs" 1             ; 8
  PUSHS "v"
  JSR "push.by.name" 1
  JSR_P "abs" 1             ; 8
  PUSHINT 12345
  JSR "link.on.stack" 1
  JSR_P "abs" 1             ; never: the process ends
  JSR_0P "exit"
end
