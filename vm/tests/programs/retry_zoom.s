; zoom.to$ starts the zoom process and waits for its answer, which "strip$" records.
object relno=72 flags=NAMES
code
  NOP
  PUSHS "otszoom001"
  PUSHBYTE 0
  PUSHS "field one"
  PUSHS "field two"
  PUSHBYTE 7
  JSR "zoom.to$" 5
  JSR_P "strip$" 1
  JSR_0P "exit"
end
