#!/usr/bin/env python3
# An independent writer of DBV request messages, built with Python's struct from the item
# encodings and token tables ('>': big-endian, no padding; doubles '<': least significant byte
# first). Prints one line per case: its name and the message's bytes in hexadecimal.
# qp_dbv_test.cpp plans the same statements (QID 7001, company 1) and compares its bytes.
import struct

QID = 7001


def token(t): return struct.pack('>B', t)
def bu1(v): return struct.pack('>B', v & 0xFF)
def bu2(v): return struct.pack('>H', v & 0xFFFF)
def bu4(v): return struct.pack('>i', v)
def s(text): return text.encode('latin-1') + b'\0'
def m8(name): return name.encode('latin-1').ljust(8, b'\0')
def double(v): return struct.pack('<d', v)


# Operands and leaves.
def col(index, name): return token(40) + bu1(index) + s(name)
def long_(v): return token(34) + bu4(v)
def string(text): return token(33) + s(text)
def dbl(v, digits=0xFF, rnd=0xFF): return token(35) + double(v) + bu1(digits) + bu1(rnd)
def hostvar(position): return token(43) + bu1(position)
def having(index, name, code): return token(42) + bu1(index) + s(name) + bu1(code)
def leaf(op, left, right): return token(op) + left + right


EQ, GT = 1, 3
AND, OR, END_LIST, END_EXPR = 161, 160, 166, 164
LONG, BYTE = (3, 4, 1), (1, 1, 1)


def cond_list(conjuncts):
    out = b''
    for i, c in enumerate(conjuncts):
        if i + 1 < len(conjuncts):
            out += token(AND)
        out += c
    if len(conjuncts) >= 2:
        out += token(END_LIST)
    return out + token(END_EXPR)


def sub_list(members, connective):
    out = b''
    for i, m in enumerate(members):
        if i + 1 < len(members):
            out += token(connective)
        out += m
    return out + token(END_LIST)


def outcols(cols):
    # (code, table index, name, store column, (type, size, dept))
    out = token(171) + bu2(len(cols))
    for code, index, name, store, (t, size, dept) in cols:
        out += bu1(code) + bu1(index) + s(name) + bu2(store) + bu1(t) + bu2(size) + bu2(dept)
    return out


def statement(outs, where=None, hostvars=None, group=None, having_list=None, order=None, kind=200,
              tables=(('qpttt100', 1),), compnr=1):
    out = token(kind) + token(170) + bu2(compnr) + bu1(len(tables))
    for name, level in tables:
        out += m8(name) + bu1(level)
    if outs:
        out += outcols(outs)
    if hostvars is not None:
        out += token(175) + bu1(hostvars)
    out += token(183) + bu4(QID)
    if where:
        out += token(173) + cond_list(where)
    if group is not None and group:
        out += token(177) + bu1(len(group)) + b''.join(bu2(p) for p in group)
        if having_list:
            out += token(174) + cond_list(having_list)
    if order:
        out += token(176) + bu1(len(order)) + b''.join(bu2(p) + bu1(d) for p, d in order)
    return out + token(178)


def values(compnr=None, hostvars=()):
    out = b''
    if compnr is not None:
        out += token(207) + bu2(compnr)
    if hostvars:
        out += token(201) + bu1(len(hostvars))
        for position, value in hostvars:
            out += bu1(position) + value
    return out


FETCH, END = token(203), token(206)


def view_request(view_id, session, body):
    return struct.pack('>Bii', 17, view_id, session) + body


cases = {}

# select a, b from qpttt100 where a = :x (x = 7), the first message: statement, values, fetch.
example_body = (statement([(0, 0, 'a', 0, LONG), (0, 0, 'b', 1, BYTE)], where=[leaf(EQ, col(0, 'a'), hostvar(0))],
                          hostvars=1)
                + values(compnr=1, hostvars=[(0, long_(7))]) + FETCH + END)
cases['example'] = view_request(0, 1, example_body)
# The same executed again for the same company: the values and the fetch.
cases['reexec'] = values(hostvars=[(0, long_(7))]) + FETCH + END
# ... and for company 2.
cases['reexec_company'] = values(compnr=2, hostvars=[(0, long_(7))]) + FETCH + END

# Two conjuncts (the model keeps the written right side first).
cases['two_conjuncts'] = (statement([(0, 0, 'a', 0, LONG)],
                                    where=[leaf(EQ, col(0, 's'), string('ab')), leaf(EQ, col(0, 'a'), long_(1))])
                          + values(compnr=1) + FETCH + END)

# A WHERE that is one OR list: one conjunct written as its sub-list.
ors = [leaf(EQ, col(0, 'a'), long_(n)) for n in (3, 2, 1)]
cases['or_where'] = (statement([(0, 0, 'a', 0, LONG)], where=[sub_list(ors, OR)]) + values(compnr=1) + FETCH + END)

# Grouped and sorted by the driver; HAVING follows GROUP BY.
cases['grouped'] = (statement([(0, 0, 'a', 0, LONG), (7, 0, '', 1, LONG)], group=[0],
                              having_list=[leaf(GT, having(0, '', 7), long_(1))], order=[(0, 0)])
                    + values(compnr=1) + FETCH + END)
# HAVING without GROUP BY is not written.
cases['ungrouped_having'] = (statement([(7, 0, '', 0, LONG)]) + values(compnr=1) + FETCH + END)

# A double goes least significant byte first, then its two precision bytes.
cases['double'] = (statement([(0, 0, 'a', 0, LONG)], where=[leaf(EQ, col(0, 'f'), dbl(1.5))]) + values(compnr=1)
                   + FETCH + END)

# A result column of a table outside the view (255) and a sort item without result column (65535).
cases['not_found'] = (statement([(0, 0, 'a', 0, LONG), (0, 255, 'c', 1, BYTE)], where=[leaf(EQ, col(0, 'k'), long_(1))],
                                order=[(65535, 0)])
                      + values(compnr=1) + FETCH + END)

# update qpttt100 set a = 5, s = 'xy' where k = 1: the statement, its company and the execution.
sets = token(184) + bu2(2) + s('s') + string('xy') + s('a') + long_(5)
update = (token(213) + token(170) + bu2(1) + bu1(1) + m8('qpttt100') + bu1(1) + sets + token(183) + bu4(QID)
          + token(173) + cond_list([leaf(EQ, col(0, 'k'), long_(1))]) + token(178))
cases['update'] = view_request(0, 1, update + values(compnr=1) + token(214) + END)
# ... executed again for the same company: the execution alone.
cases['update_again'] = view_request(41, 1, token(214) + END)

# Pending lists: a broken view's message carries the breaks only; closes alone; nothing at all.
cases['broken'] = token(204) + bu4(2) + bu4(41) + bu4(42) + END
cases['closes'] = token(205) + bu4(1) + bu4(7) + END
cases['end_only'] = END
# The 128th queued close: the whole list at once.
cases['closes_128'] = token(205) + bu4(128) + b''.join(bu4(i) for i in range(1, 129)) + END

for name, data in cases.items():
    print(name, data.hex())
