; The sample application: adds up the squares of 1 to 10 in a counting loop (each square by a
; call of the local routine "square"), checks the sum, joins a greeting from two strings and
; checks it, has a worker process send it squares in buckets (routine "buckets", lines 40-43),
; resolves two labels (routine "labels": one from a label index, one its default), sets a retry
; point and jumps back to it once (routine "retrying", lines 50-53), runs a command through
; the shell server and checks its exit status (routine "runcmd", lines 60-69, which reports it as
; a trace line), writes and reads its own table (routine "table", lines 70-79), resolves the
; label of the index from the label tables of the database (routine "labeltable", lines 80-89),
; runs a join, a GROUP BY and an UPDATE through the SQL statement built-ins (routine "sqlstmts",
; lines 100-109), stores the session records of the form session in ttadv999 (routine "sessrec",
; lines 110-119), and ends its process through the built-in "exit". The LINE numbers tell in a
; trace which way it went: line 20 and 21 only when the checks hold, line 90 when one failed.
; The routine "buckets" starts a worker process (activate), sends it a vms message and gathers
; the three squares it sends back in buckets; it returns 1 when they came in order from the worker.
object relno=72 flags=NAMES
symbol i LONG|EXTERN
symbol sum LONG|EXTERN
symbol n LONG
symbol greeting STRING|EXTERN 40
function square entry=square
function labels entry=labels
symbol lb_lang STRING|EXTERN 1
symbol lb_pkg STRING|EXTERN 2
symbol lb_version STRING|EXTERN 4
symbol lb_release STRING|EXTERN 2
symbol lb_customer STRING|EXTERN 4
symbol lb_flags LONG|EXTERN
symbol lb_count LONG|EXTERN
symbol lb_texts STRING|ARRAY|EXTERN 20 2
symbol lb_heights LONG|ARRAY|EXTERN 2
symbol lb_lengths LONG|ARRAY|EXTERN 2
symbol lb_defaults STRING|ARRAY|EXTERN 12 2
symbol lb_reqh LONG|ARRAY|EXTERN 2
symbol lb_reql LONG|ARRAY|EXTERN 2
symbol lb_lflags LONG|ARRAY|EXTERN 2
symbol lb_codes STRING|ARRAY|EXTERN 17 2
symbol lb_contexts LONG|ARRAY|EXTERN 2
symbol lb_rc LONG|EXTERN
symbol lb_title STRING|EXTERN 20
function buckets entry=buckets
symbol wpid LONG
symbol from LONG
symbol got STRING 10
symbol all STRING 20
symbol k LONG
function retrying entry=retrying
function runcmd entry=runcmd
symbol status LONG|EXTERN
function table entry=table
symbol tsasmp100 LONG|EXTERN
symbol sasmp100.code STRING|EXTERN 6
symbol sasmp100.descr STRING|EXTERN 20
symbol sasmp100.qty LONG|EXTERN
symbol trc LONG|EXTERN
symbol tcount LONG|EXTERN
function additem entry=additem
symbol a_code STRING 6
symbol a_descr STRING 20
symbol a_qty LONG
function readitem entry=readitem
symbol r_code STRING 6
function labeltable entry=labeltable
symbol ltk LONG
symbol tttadv140 LONG|EXTERN
symbol ttadv140.clan STRING|EXTERN 1
symbol ttadv140.cpac STRING|EXTERN 2
symbol ttadv140.zc_cont LONG|EXTERN
symbol ttadv140.clab STRING|EXTERN 17
symbol ttadv140.lhgt LONG|EXTERN
symbol ttadv140.leng LONG|EXTERN
symbol ttadv140.vers STRING|EXTERN 4
symbol ttadv140.rele STRING|EXTERN 2
symbol ttadv140.cust STRING|EXTERN 4
symbol ttadv140.desc STRING|EXTERN 280
symbol ttadv140.expi LONG|EXTERN
symbol tttadv111 LONG|EXTERN
symbol ttadv111.cpac STRING|EXTERN 2
symbol ttadv111.vers STRING|EXTERN 4
symbol ttadv111.rele STRING|EXTERN 2
symbol ttadv111.cust STRING|EXTERN 4
symbol ttadv111.tdep LONG|EXTERN
symbol ttadv111.tver STRING|ARRAY|EXTERN 4 40
symbol ttadv111.trel STRING|ARRAY|EXTERN 2 40
symbol ttadv111.tcus STRING|ARRAY|EXTERN 4 40
symbol tttaad121 LONG|EXTERN
symbol ttaad121.pacc STRING|EXTERN 8
symbol ttaad121.cpac STRING|EXTERN 2
symbol ttaad121.vers STRING|EXTERN 4
symbol ttaad121.rele STRING|EXTERN 2
symbol ttaad121.cust STRING|EXTERN 4
symbol tttadv002 LONG|EXTERN
symbol ttadv002.vers STRING|EXTERN 4
symbol ttadv002.rele STRING|EXTERN 2
symbol ttadv002.cust STRING|EXTERN 4
function addlabel entry=addlabel
symbol l_leng LONG
symbol l_desc STRING 40
function sqlstmts entry=sqlstmts
symbol tsaord100 LONG|EXTERN
symbol saord100.ono LONG|EXTERN
symbol saord100.code STRING|EXTERN 6
symbol saord100.amount LONG|EXTERN
symbol q_id LONG|EXTERN
symbol q_code STRING|EXTERN 6
symbol q_descr STRING|EXTERN 20
symbol q_n1 LONG|EXTERN
symbol q_n2 LONG|EXTERN
symbol q_rows LONG|EXTERN
function addorder entry=addorder
symbol o_ono LONG
symbol o_code STRING 6
symbol o_amount LONG
function sessrec entry=sessrec
symbol tttadv999 LONG|EXTERN
symbol ttadv999.key STRING|EXTERN 30
symbol ttadv999.rest STRING|EXTERN 200
function addsession entry=addsession
symbol s_code STRING 13
symbol s_rest STRING 200
string src "sample.4gl"
code
  NOP
  LINE 1 src
  PUSH sum
  PUSHBYTE 0
  MOVE                    ; sum := 0
  PUSH i
  PUSHBYTE 1
  MOVE                    ; i := 1
loop:
  LINE 3 src
  PUSH sum
  PUSH sum
  PUSH i
  F_JSR 1 square          ; square(i)
  ADD
  MOVE                    ; sum := sum + square(i)
  X_INCR i                ; i := i + 1
  PUSH i
  PUSHBYTE 10
  B_CBLE loop             ; while i <= 10
  LINE 5 src
  PUSH sum
  PUSHINT 385
  CBNE wrong              ; 1 + 4 + 9 + ... + 100
  F_JSR_0P runcmd         ; a command through the shell server
  LINE 20 src
  PUSH greeting
  PUSHS "Hello, "
  PUSHS "sample"
  CAT
  MOVE                    ; greeting := "Hello, " & "sample"
  PUSH greeting
  PUSHS "Hello, sample"
  CBNE wrong
  F_JSR_0 buckets
  PUSHBYTE 1
  CBNE wrong              ; the worker's buckets
  LINE 21 src
  F_JSR_0P labels         ; the labels of the sample from its label index
  F_JSR_0P retrying       ; a retry point, jumped back to once
  F_JSR_0P table          ; the sample's own table on the database
  F_JSR_0P labeltable     ; the label of the index from the label tables
  F_JSR_0P sqlstmts       ; a join, a GROUP BY and an UPDATE through the SQL built-ins
  F_JSR_0P sessrec        ; the session records of the sample's form session
  JSR_0P "exit"
wrong:
  LINE 90 src
  JSR_0P "exit"
square:
  SUB_TEXT link square
  LINE 10 src
  TXY_MUL n n             ; return n * n
  RET
link:
  SUB_LINK args=n locals=
; The labels of the sample: "sample.title" (context 1) from the label index of package "sa",
; release "c" of version "B40", in the user's language ("?"); "sample.none" is in no index and
; gets its default ("no label", 8 columns). Line 31 when both came back as expected, 39 when not.
labels:
  SUB_TEXT lblink labels
  LINE 30 src
  PUSH lb_lang
  PUSHS "?"
  MOVE
  PUSH lb_pkg
  PUSHS "sa"
  MOVE
  PUSH lb_version
  PUSHS "B40"
  MOVE
  PUSH lb_release
  PUSHS "c"
  MOVE
  PUSH lb_count
  PUSHBYTE 2
  MOVE
  PUSHBYTE 1
  PUSHBYTE 1
  POFF lb_codes
  PUSHS "sample.title"
  MOVE                    ; codes(1) := "sample.title"
  PUSHBYTE 1
  PUSHBYTE 2
  POFF lb_codes
  PUSHS "sample.none"
  MOVE                    ; codes(2) := "sample.none"
  PUSHBYTE 1
  PUSHBYTE 2
  POFF lb_defaults
  PUSHS "no label"
  MOVE                    ; defaults(2) := "no label"
  PUSHBYTE 1
  POFF lb_contexts
  PUSHBYTE 1
  MOVE
  PUSHBYTE 2
  POFF lb_contexts
  PUSHBYTE 1
  MOVE
  PUSHBYTE 1
  POFF lb_reqh
  PUSHBYTE 1
  MOVE
  PUSHBYTE 1
  POFF lb_reql
  PUSHBYTE 20
  MOVE
  PUSH lb_rc
  PUSH lb_lang
  PUSH lb_pkg
  PUSH lb_version
  PUSH lb_release
  PUSH lb_customer
  PUSH lb_flags
  PUSH lb_count
  PUSH lb_texts
  PUSH lb_heights
  PUSH lb_lengths
  PUSH lb_defaults
  PUSH lb_reqh
  PUSH lb_reql
  PUSH lb_lflags
  PUSH lb_codes
  PUSH lb_contexts
  JSR "resolve.labels.by.codepair" 16
  MOVE                    ; rc := resolve.labels.by.codepair(...)
  PUSH lb_rc
  PUSHBYTE 0
  CBNE lbwrong
  PUSHBYTE 1
  POFF lb_lengths
  PUSHBYTE 18
  CBNE lbwrong            ; texts(1) found: its length
  PUSHBYTE 1
  PUSHBYTE 1
  POFF lb_texts
  PUSHS "Sample application  "
  CBNE lbwrong            ; texts(1) from the index, blank-filled
  PUSHBYTE 2
  POFF lb_lengths
  PUSHBYTE 8
  CBNE lbwrong            ; texts(2) its default: the length of "no label"
  PUSH lb_title
  PUSHBYTE 1
  PUSHBYTE 1
  POFF lb_texts
  MOVE                    ; title := texts(1), for the label tables to match
  PUSHS "sample: \"sample.title\" from the label index: ["
  PUSH lb_title
  CAT
  PUSHS "]"
  CAT
  JSR_P "vsh.mesg$" 1
  LINE 31 src
  RET
lbwrong:
  LINE 39 src
  RET
lblink:
  SUB_LINK args= locals=
buckets:
  SUB_TEXT blink buckets
  LINE 40 src
  PUSH wpid
  PUSHS "osampwk"
  JSR "activate" 1        ; wpid := activate("osampwk")
  MOVE
  PUSHS "squares"
  PUSHBYTE 1
  PUSHS ""
  PUSH wpid
  JSR_P "vms.send" 4      ; the job, a vms message of type 1 to the worker
  PUSH all
  PUSHS ""
  MOVE
  PUSH k
  PUSHBYTE 0
  MOVE
bloop:
  LINE 41 src
  PUSH got
  PUSH from
  JSR "receive.bucket$" 1 ; waits until the worker has sent
  MOVE
  PUSH from
  PUSH wpid
  CBNE bbad               ; every bucket comes from the worker
  PUSH all
  PUSH all
  PUSH got
  CAT
  MOVE                    ; all := all & got
  X_INCR k
  PUSH k
  PUSHBYTE 3
  B_CBLT bloop
  LINE 42 src
  PUSH all
  PUSHS "149"
  CBNE bbad
  LINE 43 src
  PUSHBYTE 1
  RET
bbad:
  PUSHBYTE 0
  RET
blink:
  SUB_LINK args= locals=wpid,from,got,all,k
; Retry point 2: set at line 50 (retry.point answers 0), jumped back to at line 51; back at the
; retry point it answers 1 (line 52), and retry.level(2) then counts one jump (line 53). Line 59
; when something else happened.
retrying:
  SUB_TEXT rlink retrying
  LINE 50 src
  PUSHBYTE 2
  JSR "retry.point" 1
  PUSHBYTE 0
  CBNE rback              ; 1: back by the jump
  LINE 51 src
  PUSHBYTE 2
  JSR_P "jump.retry.point" 1
  LINE 59 src             ; only when the jump failed
  RET
rback:
  LINE 52 src
  PUSHBYTE 2
  JSR "retry.level" 1
  PUSHBYTE 1
  CBNE rbad
  LINE 53 src
  RET
rbad:
  LINE 59 src
  RET
rlink:
  SUB_LINK args= locals=
; runcmd: runs "exit 3" of /bin/sh through cmdhost, waits for it and reports its exit status as
; a trace line: line 62 when it is 3, line 69 otherwise.
runcmd:
  SUB_TEXT runlink runcmd
  LINE 60 src
  PUSH status
  PUSHS "/bin/sh"
  PUSHS "-c \"exit 3\""
  PUSHBYTE 1
  JSR "run.prog" 3
  MOVE                    ; status := run.prog("/bin/sh", "-c \"exit 3\"", 1)
  LINE 61 src
  PUSH status
  PUSHBYTE 3
  CBNE runbad
  LINE 62 src
  PUSHS "sample: the command through cmdhost exited with status 3"
  JSR_P "vsh.mesg$" 1
  RET
runbad:
  LINE 69 src
  PUSHS "sample: the command through cmdhost did not report status 3"
  JSR_P "vsh.mesg$" 1
  RET
runlink:
  SUB_LINK args= locals=
; table: the sample's own table on the database. Creates sasmp100, inserts five items in one
; transaction and commits, reads each back by its key (db.eq on key 1), raises the quantity of
; one under a delayed lock, deletes another under a record lock, commits, counts the rows (four)
; and walks them in key order (db.first, then db.next to the end of the table). Each step reports itself as a trace line "sample: ..."; line 79 when every step went as
; expected, line 78 (with the error of the step that failed) when one did not.
table:
  SUB_TEXT tlink table
  LINE 70 src
  PUSH trc
  PUSH tsasmp100
  JSR "db.create.table" 1
  MOVE                    ; trc := db.create.table(tsasmp100)
  PUSH trc
  PUSHBYTE 0
  CBNE tbad
  PUSHS "sample: created the table sasmp100"
  JSR_P "vsh.mesg$" 1
  LINE 71 src
  PUSHS "A1"
  PUSHS "bolts"
  PUSHBYTE 10
  F_JSR_P 3 additem
  PUSHS "A2"
  PUSHS "nuts"
  PUSHBYTE 20
  F_JSR_P 3 additem
  PUSHS "A3"
  PUSHS "washers"
  PUSHBYTE 30
  F_JSR_P 3 additem
  PUSHS "A4"
  PUSHS "screws"
  PUSHBYTE 40
  F_JSR_P 3 additem
  PUSHS "A5"
  PUSHS "rivets"
  PUSHBYTE 50
  F_JSR_P 3 additem
  PUSH trc
  JSR_0 "commit.transaction"
  MOVE                    ; trc := commit.transaction()
  PUSH trc
  PUSHBYTE 0
  CBNE tbad
  PUSHS "sample: inserted A1 to A5 and committed"
  JSR_P "vsh.mesg$" 1
  LINE 72 src
  PUSH tcount
  PUSHBYTE 0
  MOVE                    ; tcount := 0, raised by each item read back
  PUSHS "A1"
  F_JSR_P 1 readitem
  PUSHS "A2"
  F_JSR_P 1 readitem
  PUSHS "A3"
  F_JSR_P 1 readitem
  PUSHS "A4"
  F_JSR_P 1 readitem
  PUSHS "A5"
  F_JSR_P 1 readitem
  PUSH tcount
  PUSHBYTE 5
  CBNE tbad
  LINE 73 src
  PUSH sasmp100.code
  PUSHS "A2"
  MOVE
  PUSH trc
  PUSH tsasmp100
  PUSHBYTE 2
  JSR "db.eq" 2
  MOVE                    ; trc := db.eq(tsasmp100, 2): A2 under a delayed lock
  PUSH trc
  PUSHBYTE 0
  CBNE tbad
  PUSH sasmp100.qty
  PUSH sasmp100.qty
  PUSHBYTE 5
  ADD
  MOVE                    ; qty := qty + 5
  PUSH trc
  PUSH tsasmp100
  PUSHBYTE 2
  JSR "db.update" 2
  MOVE                    ; trc := db.update(tsasmp100, 2)
  PUSH trc
  PUSHBYTE 0
  CBNE tbad
  PUSHS "sample: raised the quantity of A2 to "
  PUSH sasmp100.qty
  CAT
  PUSHS " under a delayed lock"
  CAT
  JSR_P "vsh.mesg$" 1
  LINE 74 src
  PUSH sasmp100.code
  PUSHS "A5"
  MOVE
  PUSH trc
  PUSH tsasmp100
  PUSHBYTE 1
  JSR "db.eq" 2
  MOVE                    ; trc := db.eq(tsasmp100, 1): A5 locked
  PUSH trc
  PUSHBYTE 0
  CBNE tbad
  PUSH trc
  PUSH tsasmp100
  JSR "db.delete" 1
  MOVE                    ; trc := db.delete(tsasmp100)
  PUSH trc
  PUSHBYTE 0
  CBNE tbad
  PUSH trc
  JSR_0 "commit.transaction"
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE tbad
  PUSHS "sample: deleted A5 and committed"
  JSR_P "vsh.mesg$" 1
  LINE 75 src
  PUSH tcount
  PUSHBYTE 0
  MOVE
  PUSH trc
  PUSH tsasmp100
  PUSH tcount
  JSR "db.nr.rows" 2
  MOVE                    ; trc := db.nr.rows(tsasmp100, tcount)
  PUSH trc
  PUSHBYTE 0
  CBNE tbad
  PUSHS "sample: the table holds "
  PUSH tcount
  CAT
  PUSHS " rows"
  CAT
  JSR_P "vsh.mesg$" 1
  PUSH tcount
  PUSHBYTE 4
  CBNE tbad
  LINE 76 src
  PUSH tcount
  PUSHBYTE 0
  MOVE                    ; tcount := 0, raised by each row of the walk
  PUSH trc
  PUSH tsasmp100
  JSR "db.first" 1
  MOVE                    ; trc := db.first(tsasmp100): the first row in the order of key 1
walk:
  PUSH trc
  PUSHBYTE 0
  CBNE walked
  X_INCR tcount
  PUSHS "sample: in key order: "
  PUSH sasmp100.code
  CAT
  PUSHS " quantity "
  CAT
  PUSH sasmp100.qty
  CAT
  JSR_P "vsh.mesg$" 1
  PUSH trc
  PUSH tsasmp100
  JSR "db.next" 1
  MOVE                    ; trc := db.next(tsasmp100)
  B_BRA walk
walked:
  PUSH trc
  PUSHBYTE 110
  CBNE tbad               ; the walk ends with "End of file reached"
  PUSH tcount
  PUSHBYTE 4
  CBNE tbad
  LINE 79 src
  RET
tbad:
  LINE 78 src
  PUSHS "sample: a step on the table failed with error "
  PUSH trc
  CAT
  JSR_P "vsh.mesg$" 1
  RET
tlink:
  SUB_LINK args= locals=
; additem(code, descr, qty): one new row, inserted in the running transaction.
additem:
  SUB_TEXT alink additem
  PUSH sasmp100.code
  PUSH a_code
  MOVE
  PUSH sasmp100.descr
  PUSH a_descr
  MOVE
  PUSH sasmp100.qty
  PUSH a_qty
  MOVE
  PUSH trc
  PUSH tsasmp100
  JSR "db.insert" 1
  MOVE                    ; trc := db.insert(tsasmp100)
  RET
alink:
  SUB_LINK args=a_code,a_descr,a_qty locals=
; readitem(code): reads the row of the code by its key; counts it in tcount when found.
readitem:
  SUB_TEXT rlink2 readitem
  PUSH sasmp100.code
  PUSH r_code
  MOVE
  PUSH trc
  PUSH tsasmp100
  JSR "db.eq" 1
  MOVE                    ; trc := db.eq(tsasmp100)
  PUSH trc
  PUSHBYTE 0
  CBNE rmiss
  X_INCR tcount
  PUSHS "sample: read "
  PUSH sasmp100.code
  CAT
  PUSHS " ("
  CAT
  PUSH sasmp100.descr
  CAT
  PUSHS ") quantity "
  CAT
  PUSH sasmp100.qty
  CAT
  JSR_P "vsh.mesg$" 1
rmiss:
  RET
rlink2:
  SUB_LINK args=r_code locals=
; labeltable: the label tables of the database, as the label code reads them when a request
; asks the database (flags 1) for its labels. Creates ttadv140, ttadv111, ttaad121 and ttadv002
; and fills them: the package combination "sa" (the user's) holds package "sa" at VRC B40 c c4,
; which derives from B40 c; "sample.title" (context 1, language 2) has two variants at B40 c,
; one line of 18 and of 33 columns; the installation's current VRC is B40 c. Then resolves
; "sample.title" and "sample.none" from the database with version "?": the VRC comes from the
; package VRC list, the text from B40 c through the chain of B40 c c4, the variant that fits
; 20 columns. Line 89 when it is the text that the label index gave (routine "labels"), line 88
; (with the error of the step) when a step failed.
labeltable:
  SUB_TEXT ltlink labeltable
  LINE 80 src
  PUSH trc
  JSR_0 "commit.transaction"
  MOVE                    ; the walk's transaction ended: tables are made outside one
  PUSH trc
  PUSHBYTE 0
  CBNE ltbad
  PUSH trc
  PUSH tttadv140
  JSR "db.create.table" 1
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE ltbad
  PUSH trc
  PUSH tttadv111
  JSR "db.create.table" 1
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE ltbad
  PUSH trc
  PUSH tttaad121
  JSR "db.create.table" 1
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE ltbad
  PUSH trc
  PUSH tttadv002
  JSR "db.create.table" 1
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE ltbad
  LINE 81 src
  PUSHBYTE 18
  PUSHS "Sample application"
  F_JSR_P 2 addlabel
  PUSH trc
  PUSHBYTE 0
  CBNE ltbad
  PUSHBYTE 33
  PUSHS "Sample application of the shell"
  F_JSR_P 2 addlabel
  PUSH trc
  PUSHBYTE 0
  CBNE ltbad
  PUSH ttadv111.cpac
  PUSHS "sa"
  MOVE
  PUSH ttadv111.vers
  PUSHS "B40"
  MOVE
  PUSH ttadv111.rele
  PUSHS "c"
  MOVE
  PUSH ttadv111.cust
  PUSHS "c4"
  MOVE
  PUSH ttadv111.tdep
  PUSHBYTE 2
  MOVE                    ; B40 c c4, then its parent B40 c
  PUSHBYTE 1
  PUSHBYTE 1
  POFF ttadv111.tver
  PUSHS "B40"
  MOVE
  PUSHBYTE 1
  PUSHBYTE 1
  POFF ttadv111.trel
  PUSHS "c"
  MOVE
  PUSHBYTE 1
  PUSHBYTE 1
  POFF ttadv111.tcus
  PUSHS "c4"
  MOVE
  PUSHBYTE 1
  PUSHBYTE 2
  POFF ttadv111.tver
  PUSHS "B40"
  MOVE
  PUSHBYTE 1
  PUSHBYTE 2
  POFF ttadv111.trel
  PUSHS "c"
  MOVE
  PUSH ltk
  PUSHBYTE 2
  MOVE
ltblank:
  PUSHBYTE 1
  PUSH ltk
  POFF ttadv111.tcus
  PUSHS ""
  MOVE                    ; blank: a column without a default starts as zero bytes,
  PUSH ltk
  PUSHBYTE 2
  CBEQ ltnext             ; which PostgreSQL does not take in a text
  PUSHBYTE 1
  PUSH ltk
  POFF ttadv111.tver
  PUSHS ""
  MOVE
  PUSHBYTE 1
  PUSH ltk
  POFF ttadv111.trel
  PUSHS ""
  MOVE
ltnext:
  X_INCR ltk
  PUSH ltk
  PUSHBYTE 40
  B_CBLE ltblank          ; the unused entries of the chain
  PUSH trc
  PUSH tttadv111
  JSR "db.insert" 1
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE ltbad
  PUSH ttaad121.pacc
  PUSHS "sa"
  MOVE
  PUSH ttaad121.cpac
  PUSHS "sa"
  MOVE
  PUSH ttaad121.vers
  PUSHS "B40"
  MOVE
  PUSH ttaad121.rele
  PUSHS "c"
  MOVE
  PUSH ttaad121.cust
  PUSHS "c4"
  MOVE
  PUSH trc
  PUSH tttaad121
  JSR "db.insert" 1
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE ltbad
  PUSH ttadv002.vers
  PUSHS "B40"
  MOVE
  PUSH ttadv002.rele
  PUSHS "c"
  MOVE
  PUSH ttadv002.cust
  PUSHS ""
  MOVE
  PUSH trc
  PUSH tttadv002
  JSR "db.insert" 1
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE ltbad
  PUSH trc
  JSR_0 "commit.transaction"
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE ltbad
  PUSHS "sample: filled the label tables ttadv140, ttadv111, ttaad121 and ttadv002"
  JSR_P "vsh.mesg$" 1
  LINE 82 src
  PUSH lb_flags
  PUSHBYTE 1
  MOVE                    ; the labels from the database
  PUSH lb_version
  PUSHS "?"
  MOVE                    ; the VRC from the package VRC list
  PUSH lb_release
  PUSHS ""
  MOVE
  PUSH lb_customer
  PUSHS ""
  MOVE
  PUSHBYTE 1
  PUSHBYTE 1
  POFF lb_texts
  PUSHS ""
  MOVE
  PUSHBYTE 1
  POFF lb_lengths
  PUSHBYTE 0
  MOVE
  PUSH lb_rc
  PUSH lb_lang
  PUSH lb_pkg
  PUSH lb_version
  PUSH lb_release
  PUSH lb_customer
  PUSH lb_flags
  PUSH lb_count
  PUSH lb_texts
  PUSH lb_heights
  PUSH lb_lengths
  PUSH lb_defaults
  PUSH lb_reqh
  PUSH lb_reql
  PUSH lb_lflags
  PUSH lb_codes
  PUSH lb_contexts
  JSR "resolve.labels.by.codepair" 16
  MOVE
  PUSH trc
  PUSH lb_rc
  MOVE                    ; the label request's result, when it fails
  PUSH lb_rc
  PUSHBYTE 0
  CBNE ltbad
  PUSHS "sample: \"sample.title\" from the label table ttadv140: ["
  PUSHBYTE 1
  PUSHBYTE 1
  POFF lb_texts
  CAT
  PUSHS "]"
  CAT
  JSR_P "vsh.mesg$" 1
  PUSHBYTE 1
  POFF lb_lengths
  PUSHBYTE 18
  CBNE ltdiff             ; the variant of 18 columns
  PUSHBYTE 1
  PUSHBYTE 1
  POFF lb_texts
  PUSH lb_title
  CBNE ltdiff             ; the text of the label index
  PUSHBYTE 2
  POFF lb_lengths
  PUSHBYTE 8
  CBNE ltdiff             ; "sample.none" its default
  LINE 89 src
  RET
ltdiff:
  LINE 88 src
  PUSHS "sample: the labels from the label tables are not those of the label index"
  JSR_P "vsh.mesg$" 1
  RET
ltbad:
  LINE 88 src
  PUSHS "sample: a step on the label tables failed with error "
  PUSH trc
  CAT
  JSR_P "vsh.mesg$" 1
  RET
ltlink:
  SUB_LINK args= locals=ltk
; addlabel(leng, desc): the variant of "sample.title" of one line and leng columns at VRC B40 c.
addlabel:
  SUB_TEXT allink addlabel
  PUSH ttadv140.clan
  PUSHS "2"
  MOVE
  PUSH ttadv140.cpac
  PUSHS "sa"
  MOVE
  PUSH ttadv140.zc_cont
  PUSHBYTE 1
  MOVE
  PUSH ttadv140.clab
  PUSHS "sample.title"
  MOVE
  PUSH ttadv140.lhgt
  PUSHBYTE 1
  MOVE
  PUSH ttadv140.leng
  PUSH l_leng
  MOVE
  PUSH ttadv140.vers
  PUSHS "B40"
  MOVE
  PUSH ttadv140.rele
  PUSHS "c"
  MOVE
  PUSH ttadv140.cust
  PUSHS ""
  MOVE
  PUSH ttadv140.desc
  PUSH l_desc
  MOVE
  PUSH ttadv140.expi
  PUSHBYTE 2
  MOVE                    ; in use
  PUSH trc
  PUSH tttadv140
  JSR "db.insert" 1
  MOVE
  RET
allink:
  SUB_LINK args=l_leng,l_desc locals=
; sqlstmts: the SQL statement built-ins on the SQL engine. Creates the order table saord100 and
; fills it (orders 1 to 4 of A1, A2, A1, A4), then runs through sql.parse, sql.exec and sql.fetch
; an UPDATE of A4's order (line 100, committed), a join of the orders with their items (line
; 101, by item and amount) and the orders grouped by item (line 102), each row reported as a
; trace line "sample: sql ..."; the select items go into the host variables their texts name.
; Line 109 when every step went as expected, 108 when one failed.
sqlstmts:
  SUB_TEXT sqlink sqlstmts
  PUSH trc
  PUSH tsaord100
  JSR "db.create.table" 1
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE sqbad
  PUSHBYTE 1
  PUSHS "A1"
  PUSHBYTE 5
  F_JSR_P 3 addorder
  PUSHBYTE 2
  PUSHS "A2"
  PUSHBYTE 7
  F_JSR_P 3 addorder
  PUSHBYTE 3
  PUSHS "A1"
  PUSHBYTE 3
  F_JSR_P 3 addorder
  PUSHBYTE 4
  PUSHS "A4"
  PUSHBYTE 9
  F_JSR_P 3 addorder
  PUSH trc
  JSR_0 "commit.transaction"
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE sqbad
  PUSHS "sample: filled the order table saord100"
  JSR_P "vsh.mesg$" 1
  LINE 100 src
  PUSH q_id
  PUSHS "UPDATE saord100 SET amount = 20 WHERE code = 'A4'"
  JSR "sql.parse" 1
  MOVE
  PUSH trc
  PUSH q_id
  JSR "sql.exec" 1
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE sqbad
  PUSH trc
  JSR_0 "commit.transaction"
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE sqbad
  PUSH trc
  PUSH q_id
  JSR "sql.close" 1
  MOVE
  PUSHS "sample: sql update: the order of A4 now has amount 20, committed"
  JSR_P "vsh.mesg$" 1
  LINE 101 src
  PUSH q_id
  PUSHS "SELECT s.code :q_code, s.descr :q_descr, o.amount :q_n1 FROM sasmp100 s, saord100 o WHERE s.code = o.code ORDER BY s.code, o.amount"
  JSR "sql.parse" 1
  MOVE
  PUSH trc
  PUSH q_id
  JSR "sql.exec" 1
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE sqbad
  PUSH q_rows
  PUSHBYTE 0
  MOVE
joinrow:
  PUSH trc
  PUSH q_id
  JSR "sql.fetch" 1
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE joined
  X_INCR q_rows
  PUSHS "sample: sql join: "
  PUSH q_code
  CAT
  PUSHS "|"
  CAT
  PUSH q_descr
  CAT
  PUSHS "|"
  CAT
  PUSH q_n1
  CAT
  JSR_P "vsh.mesg$" 1
  B_BRA joinrow
joined:
  PUSH trc
  PUSH q_id
  JSR "sql.close" 1
  MOVE
  PUSH q_rows
  PUSHBYTE 4
  CBNE sqbad
  LINE 102 src
  PUSH q_id
  PUSHS "SELECT o.code :q_code, COUNT(*) :q_n1, SUM(o.amount) :q_n2 FROM saord100 o GROUP BY o.code ORDER BY o.code"
  JSR "sql.parse" 1
  MOVE
  PUSH trc
  PUSH q_id
  JSR "sql.exec" 1
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE sqbad
  PUSH q_rows
  PUSHBYTE 0
  MOVE
grouprow:
  PUSH trc
  PUSH q_id
  JSR "sql.fetch" 1
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE grouped
  X_INCR q_rows
  PUSHS "sample: sql group: "
  PUSH q_code
  CAT
  PUSHS "|"
  CAT
  PUSH q_n1
  CAT
  PUSHS "|"
  CAT
  PUSH q_n2
  CAT
  JSR_P "vsh.mesg$" 1
  B_BRA grouprow
grouped:
  PUSH trc
  PUSH q_id
  JSR "sql.close" 1
  MOVE
  PUSH q_rows
  PUSHBYTE 3
  CBNE sqbad
  LINE 109 src
  RET
sqbad:
  LINE 108 src
  PUSHS "sample: an SQL statement failed with error "
  PUSH trc
  CAT
  JSR_P "vsh.mesg$" 1
  RET
sqlink:
  SUB_LINK args= locals=
; addorder(ono, code, amount): one new order, inserted in the running transaction.
addorder:
  SUB_TEXT aolink addorder
  PUSH saord100.ono
  PUSH o_ono
  MOVE
  PUSH saord100.code
  PUSH o_code
  MOVE
  PUSH saord100.amount
  PUSH o_amount
  MOVE
  PUSH trc
  PUSH tsaord100
  JSR "db.insert" 1
  MOVE
  RET
aolink:
  SUB_LINK args=o_ono,o_code,o_amount locals=
;
; The session records of the sample's form session (the development table ttadv999, package
; combination "sa"): "tssmp1000m000", whose object the form session starts by its path, shows
; the form "fsmp100" (form type 0); "tssmp1001m000", the zoom of its quantity field, runs the
; object "osmpzm" with the form "fsmp101". A record's fields are separated by "|": 1 the object,
; 7 the forms (14 characters of code, the form type, the mapping digit, two blanks each). Line
; 119 when both rows were stored, 118 when a step failed.
sessrec:
  SUB_TEXT srlink sessrec
  LINE 110 src
  PUSH trc
  JSR_0 "commit.transaction"
  MOVE
  PUSH trc
  PUSH tttadv999
  JSR "db.create.table" 1
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE srbad
  LINE 111 src
  PUSHS "tssmp1000m000"
  PUSHS "0osmpfrm||||||smp100        00  |||"
  F_JSR_P 2 addsession
  PUSH trc
  PUSHBYTE 0
  CBNE srbad
  PUSHS "tssmp1001m000"
  PUSHS "0osmpzm||||||smp101        00  |||"
  F_JSR_P 2 addsession
  PUSH trc
  PUSHBYTE 0
  CBNE srbad
  PUSH trc
  JSR_0 "commit.transaction"
  MOVE
  PUSH trc
  PUSHBYTE 0
  CBNE srbad
  LINE 119 src
  PUSHS "sample: the session records of the form session are in ttadv999"
  JSR_P "vsh.mesg$" 1
  RET
srbad:
  LINE 118 src
  PUSHS "sample: a step on the session records failed with error "
  PUSH trc
  CAT
  JSR_P "vsh.mesg$" 1
  RET
srlink:
  SUB_LINK args= locals=
; addsession(code, rest): the program record of the session code, one row: its key (the package
; combination in 8 places, "prog", the code in 13, three blanks, row number "01") and the rest
; (a mark, "0": the record ends in this row, and the record's text).
addsession:
  SUB_TEXT aslink addsession
  PUSH ttadv999.key
  PUSHS "sa      prog"
  PUSH s_code
  CAT
  PUSHS "   01"
  CAT
  MOVE
  PUSH ttadv999.rest
  PUSH s_rest
  MOVE
  PUSH trc
  PUSH tttadv999
  JSR "db.insert" 1
  MOVE
  RET
aslink:
  SUB_LINK args=s_code,s_rest locals=
end
