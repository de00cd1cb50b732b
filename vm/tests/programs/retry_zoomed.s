; The zoom process: "pos" records its zoom texts and leaves its answer, then it ends.
object relno=72 flags=NAMES
code
  NOP
  JSR_0P "pos"
  JSR_0P "exit"
end
