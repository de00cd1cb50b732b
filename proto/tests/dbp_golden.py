#!/usr/bin/env python3
# An independent writer of driver-protocol messages, built from the message layouts with
# Python's struct ('>': big-endian, no padding). Prints one line per case: its name and the
# message's bytes in hexadecimal. dbp_golden_test.cpp builds the same cases with the codec and
# compares them with these lines.
import struct


def u8(v): return struct.pack('>B', v)
def u16(v): return struct.pack('>H', v)
def i32(v): return struct.pack('>i', v)
def u32(v): return struct.pack('>I', v)
def text(s): return s.encode('latin-1') + b'\0'
def fixed(s, n): return s.encode('latin-1').ljust(n, b'\0')


def missing(entries):
    return i32(len(entries)) + b''.join(fixed(n, 8) + u16(c) for n, c in entries)


def att_server(no_refs, langs):
    b = u8(0) + i32(3) + u16(2) + u16(2) + i32(10)
    b += text('bsp') + text('7.6a') + text('compnr_61_1234')
    if no_refs:
        b += b'NO REFS\0'
    b += text('ntvshell sqlite -v')
    b += u32(len(langs)) + b''.join(text(c) + u8(ord(f)) for c, f in langs)
    return b


def dd_info(full):
    cols = [('comp', 2, 0, 2, 0, 0, 4, 0), ('desc', 30, 2, 6, 0, 0, 0, 0)]
    if full:
        cols.append(('mdesc', 93, 32, 6, 0x200, 3, 0, 0))
    combined = [('ckey', [0, 1])] if full else []
    keys = [(1, 0, 1, [0]), (2, 1, 1, [1, 0])] if full else []
    groups = [[0, 1], [2]] if full else []
    referrers = [('tcmcs010.item', 0x24)] if full else []
    references = [('ttadv304.comp', 'tcmcs003.comp', 0x12)] if full else []
    words = 0 if not groups else 1 + sum(1 + len(g) for g in groups)
    b = u8(8) + i32(7) + fixed('ttadv304', 9)
    for n in (len(cols), len(combined), len(keys), words, 100, len(referrers), len(references), 3 if full else 0):
        b += u16(n)
    for name, size, off, typ, flags, depth, digv, diga in cols:
        b += text(name) + u16(size) + u16(off) + u8(typ) + u16(flags) + u8(depth) + u8(digv) + u8(diga)
    for name, children in combined:
        b += text(name) + u16(len(children)) + b''.join(u16(p) for p in children)
    for num, dup, act, parts in keys:
        b += u8(num) + u8(dup) + u8(act) + u16(len(parts)) + b''.join(u16(p) for p in parts)
    if groups:
        b += u16(len(groups))
        for g in groups:
            b += u16(len(g)) + b''.join(u16(p) for p in g)
    for name, mode in referrers:
        b += text(name) + u16(mode)
    for frm, to, mode in references:
        b += text(frm) + text(to) + u16(mode)
    return b


def permission(roles):
    b = u8(9)
    for name, chains in roles:
        b += u16(len(name) + 1) + text(name)
        for chain in chains:
            for key, level, cond in chain:
                b += text(key) + struct.pack('>h', level) + u16(len(cond))
                if cond:
                    b += text(cond)
            b += b'\0'
        b += b'\0'
    return b + u16(1) + b'\0'


def image(rows, data):
    return u32(0) if not data else u32(len(data)) + u32(rows) + data


ROW = bytes(range(1, 13))

CASES = {
    # 0 ATT_SERVER
    'att_server_plain': att_server(False, []),
    'att_server_norefs_3_languages': att_server(True, [('en', 'b'), ('nl', 'a'), ('de', '+')]),
    'att_server_norefs': att_server(True, []),
    'att_server_3_languages': att_server(False, [('en', 'b'), ('nl', 'a'), ('de', '+')]),
    'att_server_reply': i32(64) + i32(4711) + i32(0x200) + i32(10) + u8(5) + i32(519),
    # 1 DET_SERVER and the code replies
    'det_server': u8(1),
    'code_reply': i32(0),
    # 2, 3 sessions
    'att_session': u8(2) + text('trans_0001'),
    'att_session_reply': i32(7) + i32(0),
    'det_session': u8(3) + i32(7) + u8(2),
    # 4 EXE_TBL_CNTR
    'tbl_cntr': u8(4) + i32(7) + text('ttadv304') + u16(100) + i32(0x6007) + i32(2) + i32(1),
    'tbl_cntr_reply_ok': i32(2) + i32(0),
    'tbl_cntr_reply_513': i32(2) + i32(513) + missing([('ttadv304', 100), ('Ttdsc100', 0)]),
    # 5 EXE_DB_CNTR
    'db_cntr': u8(5) + i32(7) + i32(1) + i32(0) + i32(0) + i32(0),
    'db_cntr_reply_abort': i32(0),
    'db_cntr_reply_no_audit': i32(0) + i32(-1),
    'db_cntr_reply_audit': i32(0) + i32(5) + i32(6) + i32(7)
    + text('ttadv304') + u16(100) + u16(1) + i32(42)
    + text('tcmcs010') + u16(0) + u16(2) + i32(-1) + b'\0',
    # 6, 7 EXE_SESSION, EXE_SYSTEM
    'exe_session': u8(6) + i32(7) + i32(2) + u16(8) + b'new name',
    'exe_session_reply': u16(2) + b'ok' + i32(0),
    'exe_system': u8(7) + i32(5) + u16(8) + b"VLAT='x'",
    'exe_system_reply': u16(0) + i32(0),
    # 8 DD_INFO_TABLE
    'dd_info_columns_only': dd_info(False),
    'dd_info_full': dd_info(True),
    # 9 PERMISSION
    'permission': permission([('clerk', [[('ttadv304:100', 2, ''), ('ttadv304:100', 8, 'comp = 2')],
                                          [('tt:*', 16, '')]]),
                              ('empty', [])]),
    'permission_none': permission([]),
    # 10 SQL_MESSAGE
    'sql_message_empty': u8(10) + u32(0),
    'sql_message': u8(10) + u32(3) + b'\x01\x02\x03',
    'sql_message_reply_empty': u32(0),
    # 11 EXE_UPDATE, EXE_UPDATE2
    'exe_update': u8(11) + i32(7) + u16(2)
    + fixed('ttadv304', 8) + u16(100) + image(2, ROW)
    + fixed('Tcmcs010', 8) + u16(0) + image(0, b''),
    'exe_update2': u8(11) + i32(7) + u16(0),
    'exe_update_reply_ok': i32(0),
    'exe_update_reply_513': i32(513) + missing([('tcmcs003', 100)]),
    'exe_update_reply_520': i32(520) + i32(606) + fixed('ttadv304', 8) + u16(100) + i32(11) + b'ref missing',
    'exe_update_reply_520_no_text': i32(520) + i32(100) + fixed('ttadv304', 8) + u16(100) + i32(0),
    # 12 EXE_ROW_CNTR
    'row_cntr': u8(12) + i32(7) + text('ttadv304') + u16(100) + i32(1) + u16(4) + b'\x00\x64AB',
    'row_cntr_reply_ok': u16(6) + b'\x00\x64ABCD' + i32(0),
    'row_cntr_reply_513': u16(0) + i32(513) + missing([('ttadv304', 100)]),
    'row_cntr_reply_111': u16(0) + i32(111),
    # 13 SEND_COMPNR
    'send_compnr': u8(13) + text('compnr:1234') + u32(2)
    + text('tt') + u32(2) + u16(100) + u16(2) + u16(101) + u16(102) + u16(200) + u16(0)
    + text('ttadv') + u32(0),
    # 14 AUDITCOLS
    'auditcols': u8(14) + u32(1700000000) + text('ttadv304:100') + u32(1) + text('ttadv304:100:comp') + u32(2) + b'\0',
    'auditcols_empty': u8(14) + u32(5) + b'\0',
    # 15 ALTER_TABLE
    'alter_table': u8(15) + text('Ttadv304') + i32(100) + i32(2) + i32(7) + u32(4) + b'\x00\x00  ',
    'alter_table_reply_513': i32(513) + i32(1) + fixed('ttadv305', 8) + u16(100) + bytes(10) + i32(-1),
    'alter_table_reply_ok': i32(0) + i32(0) + bytes(20) + i32(1),
    # 17 SQL_MESSAGE, view form
    'view': u8(17) + i32(0) + i32(7),
    'view_with_body': u8(17) + i32(12) + i32(7) + b'\xc8\xce',
    'view_reply': i32(12),
}

for name, data in CASES.items():
    print(name, data.hex())
