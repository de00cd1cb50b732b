; The sample's worker, the object "osampwk", started by the main process with activate. It waits
; for the main process's vms message (the job), and sends its sender the squares of 1 to 3 as
; three buckets ("1", "4", "9"); then it ends.
object relno=72 flags=NAMES
symbol from LONG|EXTERN
symbol job STRING|EXTERN 20
symbol i LONG|EXTERN
symbol sq LONG|EXTERN
string src "worker.4gl"
code
  NOP
  LINE 1 src
  PUSH job
  PUSH from
  JSR "vms.receive$" 1    ; job := vms.receive$(from): the message and its sender
  MOVE
  PUSH i
  PUSHBYTE 1
  MOVE
loop:
  LINE 2 src
  PUSH sq
  TXY_MUL i i
  MOVE                    ; sq := i * i
  PUSH from
  PUSH sq
  JSR_P "send.bucket" 2   ; send.bucket(from, sq)
  X_INCR i
  PUSH i
  PUSHBYTE 3
  B_CBLE loop
  LINE 3 src
  JSR_0P "exit"
end
