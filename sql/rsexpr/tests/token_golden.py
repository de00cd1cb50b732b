#!/usr/bin/env python3
# An independent writer of the token strings of shipped trees, built from their token-code table
# with Python's struct ('<': little-endian, no padding). Run as a program with the ids the case
# needs it prints one line per case: its name and the bytes in hexadecimal. The leaf and DML
# trees of the network tests use the same functions (sys.path import).
import struct
import sys

BS1, BS2, BS4, BS8, DOUBLE, MEMORY, TOKEN = 1, 2, 3, 4, 5, 6, 7


def bs1(v): return struct.pack('<Bb', BS1, v)
def bs2(v): return struct.pack('<Bh', BS2, v)
def bs4(v): return struct.pack('<Bi', BS4, v)
def bs8(v): return struct.pack('<Bq', BS8, v)
def double(v): return struct.pack('<Bd', DOUBLE, v)
def memory(b): return struct.pack('<BH', MEMORY, len(b)) + b
def tok(name): return struct.pack('<BH', TOKEN, CODES[name])


CODES = {
    'Null': 40, 'Terminator': 41, 'Ascending': 50, 'Descending': 51,
    'ColumnId': 60, 'CountStar': 61, 'Count': 62, 'Min': 63, 'Max': 64, 'Sum': 65, 'Avg': 66,
    'TrimLeading': 70, 'TrimTrailing': 71, 'TrimBoth': 72, 'All': 80, 'Distinct': 81,
    'TypeString': 101, 'TypeInteger': 102, 'TypeReal': 103, 'TypeDate': 104, 'TypeTimeStamp': 105,
    'TypeIntervalDays': 106, 'TypeIntervalSeconds': 107, 'TypeRaw': 108,
    'JoinTypeInner': 120, 'JoinTypeLeft': 121, 'JoinTypeRight': 122, 'JoinTypeFull': 123,
    'DateTimeYear': 130, 'DateTimeMonth': 131, 'DateTimeDay': 132, 'DateTimeHour': 133,
    'DateTimeMinute': 134, 'DateTimeSecond': 135,
    'RSProject': 300, 'RSPrepare': 301, 'RSSort': 302, 'RSGroup': 303, 'RSFilter': 304,
    'RSConstLeftOuterJoin': 305, 'RSJoin': 306, 'RSTable': 308, 'RSUnion': 309, 'RSHints': 310,
    'ETDelete': 330, 'ETUpdate': 331,
    'SCAnd': 400, 'SCOr': 401, 'SCNot': 402, 'SCEquals': 410, 'SCNotEquals': 411, 'SCLessThan': 412,
    'SCLessThanOrEquals': 413, 'SCGreaterThan': 414, 'SCGreaterThanOrEquals': 415, 'SCBetween': 420,
    'SCInSet': 421, 'SCLikeRegexp': 422, 'SCInSubquery': 423, 'SCExists': 424, 'SCIsNull': 425,
    'SCLikeAnsi': 426,
    'VEAdd': 500, 'VESubtract': 501, 'VEMultiply': 502, 'VEDivide': 503, 'VEModulo': 504,
    'VEConcatenate': 510, 'VESubstr': 511, 'VETrim': 512, 'VEIndexing': 520, 'VEReinterpretCast': 530,
    'VEColRef': 540, 'VEParameterRef': 541, 'VEScalarSubquery': 550, 'VEStringConst': 551,
    'VEIntegerConst': 552, 'VERealConst': 553, 'VEDateConst': 554, 'VETimeStampConst': 555,
    'VERawConst': 558, 'VESimpleCase': 559, 'VETextContent': 560, 'VEPTFunc': 561,
    'VESearchedCase': 562, 'VECoalesce': 563, 'VEConvertTZ': 570, 'VECast': 571, 'VEExtract': 572,
    'VEUpper': 573, 'VELower': 574, 'VEMLOneLang': 575, 'VEMLLangOf': 576, 'VEMLCheckInLang': 577,
    'IndexHints': 1002, 'NoIndexHints': 1003, 'HintsArrayFetchingEnabled': 1011,
    'HintsArrayFetchingDisabled': 1012, 'HintsArrayFetchingSize': 1013, 'HintsOrdered': 1014,
    'HintsStringHint': 1015, 'HintsRowModeAllRows': 1016, 'HintsRowModeFirstRows': 1017,
    'HintsNoHints': 1018,
}
TYPES = {1: 'TypeInteger', 2: 'TypeString', 4: 'TypeReal', 8: 'TypeDate', 16: 'TypeTimeStamp',
         32: 'TypeIntervalDays', 64: 'TypeIntervalSeconds', 256: 'TypeRaw'}
INTEGER, STRING, REAL, DATE, TIMESTAMP = 1, 2, 4, 8, 16


def vtype(t): return tok(TYPES[t])


# Expressions.
def col(level, column): return tok('VEColRef') + bs2(level) + bs2(column)
def param(pid, t, length=0, depth=1): return tok('VEParameterRef') + bs4(pid) + vtype(t) + bs4(length) + bs4(depth)
def integer(v): return tok('VEIntegerConst') + bs4(v)
def string(s): return tok('VEStringConst') + memory(s)
def real(v): return tok('VERealConst') + double(v)
def null(): return tok('Null')
def dyadic(name, a, b): return tok(name) + a + b
def function(name, *args): return tok(name) + bs2(len(args)) + b''.join(args)
def scalar_subquery(tree): return tok('VEScalarSubquery') + tree


# Conditions.
def compare(name, left, right): return tok(name) + bs2(len(left)) + b''.join(left) + b''.join(right)
def junction(name, *ops): return tok(name) + bs2(len(ops)) + b''.join(ops)


# The test subquery of the expression tests: a filter over table "t".
def test_subquery(cond): return tok('RSFilter') + cond + tok('RSTable') + memory(b't')


# Row sources.
def table(name, company, indexes=None, order=0):
    head = tok('RSTable') + memory(name) + bs2(company)
    if not indexes:
        return head + tok('NoIndexHints')
    return head + tok('IndexHints') + bs1(len(indexes)) + b''.join(bs1(i) for i in indexes) + \
        tok(['Null', 'Ascending', 'Descending'][order])


def hints(*groups): return tok('RSHints') + b''.join(groups) + tok('Terminator')


def cases(ids):
    a, b = col(0, 0), col(0, 1)
    c = {}
    c['equals'] = compare('SCEquals', [a], [b])
    c['row_less'] = compare('SCLessThan', [a, b], [col(0, 2), col(0, 3)])
    c['like_regexp'] = tok('SCLikeRegexp') + a + string(b'a.*')
    c['like_ansi'] = tok('SCLikeAnsi') + a + string(b'a%') + null()
    c['like_escape'] = tok('SCLikeAnsi') + a + string(b'a!%') + string(b'!')
    c['substr'] = tok('VESubstr') + a + integer(2) + null()
    c['trim'] = tok('VETrim') + tok('TrimBoth') + null() + a
    c['trim_leading'] = tok('VETrim') + tok('TrimLeading') + string(b'x') + a
    c['simple_case'] = tok('VESimpleCase') + a + bs4(2) + integer(1) + null() + integer(2) + string(b'two') + null()
    c['searched_case'] = tok('VESearchedCase') + bs4(1) + tok('SCIsNull') + a + integer(0) + a
    c['coalesce'] = tok('VECoalesce') + bs4(2) + a + integer(0)
    c['not_exists'] = tok('SCNot') + tok('SCExists') + test_subquery(compare('SCEquals', [col(-1, 0)], [col(0, 0)]))
    c['in_subquery'] = tok('SCInSubquery') + b + test_subquery(compare('SCGreaterThan', [col(0, 1)], [integer(3)]))
    # A level -1 column inside a shipped scalar subquery, then the same column of a block outside
    # the shipped tree twice (one parameter, id ids[1]), beside a statement parameter (ids[0]).
    outer = param(ids[1], STRING, 12)
    c['outer_refs'] = junction('SCAnd',
                               compare('SCEquals', [scalar_subquery(test_subquery(
                                   compare('SCEquals', [col(-1, 4)], [col(0, 0)])))], [a]),
                               compare('SCLessThan', [outer], [param(ids[0], INTEGER)]),
                               compare('SCNotEquals', [b], [outer]))
    c['real_of_integer'] = real(7.0)
    c['fold'] = function('VEUpper', a) + function('VELower', b)
    c['constants'] = junction('SCOr', *[compare('SCEquals', [a], [e]) for e in (
        string(b'abc'), tok('VERawConst') + memory(b'\x00\xff'), integer(-2), real(2.5),
        tok('VEDateConst') + bs4(738000), tok('VETimeStampConst') + bs8(1700000000123))])
    c['arith'] = dyadic('VEAdd', dyadic('VEMultiply', a, integer(3)),
                        dyadic('VEModulo', dyadic('VEDivide', b, integer(2)), dyadic('VESubtract', a, b)))
    c['concat_index'] = dyadic('VEConcatenate', a, dyadic('VEIndexing', b, integer(1)))
    c['between_in'] = junction('SCAnd', tok('SCBetween') + bs2(1) + a + integer(1) + integer(9),
                               tok('SCInSet') + b + bs2(2) + integer(4) + integer(5),
                               compare('SCLessThanOrEquals', [a], [b]), compare('SCGreaterThanOrEquals', [a], [b]))
    c['functions'] = (tok('VECast') + vtype(STRING) + bs4(10) + bs1(1) + bs2(1) + a +
                      tok('VEExtract') + tok('DateTimeMonth') + bs2(1) + b +
                      function('VEConvertTZ', a, string(b'UTC'), string(b'')) +
                      tok('VEMLOneLang') + bs4(3) + bs2(1) + a +
                      tok('VEReinterpretCast') + vtype(DATE) + b)
    # Hints: every one; a buffer size only over a leaf; a string of three letters.
    c['hints_all'] = hints(tok('HintsArrayFetchingEnabled'), tok('HintsArrayFetchingSize') + bs4(100),
                           tok('HintsOrdered'), tok('HintsStringHint') + memory(b'abc\x00'),
                           tok('HintsRowModeFirstRows'), tok('HintsNoHints'))
    c['hints_disabled'] = hints(tok('HintsArrayFetchingDisabled'), tok('HintsRowModeAllRows'))
    c['hints_buffer_only'] = hints() + tok('RSTable') + memory(b't')
    # Fetch leaves of company 5: a table, with an index hint, with filters, hints and the marker;
    # a union of two.
    itm = table(b'tcitm001', 5)
    c['leaf_company_5'] = itm
    c['leaf_index_hint'] = table(b'tcitm001', 5, [1, 2], 2)
    eq3, lt9 = compare('SCEquals', [b], [integer(3)]), compare('SCLessThan', [b], [integer(9)])
    c['filter_two'] = tok('RSFilter') + junction('SCAnd', eq3, lt9) + itm
    c['filter_one_hinted'] = tok('RSPrepare') + hints() + tok('RSFilter') + eq3 + itm
    c['group_count_star'] = tok('RSGroup') + bs2(0) + bs2(1) + tok('CountStar') + itm
    c['group_by_name'] = (tok('RSGroup') + bs2(1) + bs2(0) + bs2(-1) + bs2(2) + tok('ColumnId') + bs2(0) + bs2(-1) +
                          tok('Max') + b + itm)
    c['sort'] = (tok('RSSort') + bs2(2) + bs2(1) + bs2(-1) + tok('Descending') + bs2(0) + bs2(2) + tok('Ascending') +
                 itm)
    c['project_needed'] = tok('RSProject') + tok('Distinct') + bs2(3) + b + col(0, 0) + col(0, 2) + itm
    c['project_none'] = tok('RSProject') + tok('Distinct') + bs2(1) + col(0, 0) + itm
    c['union_all'] = tok('RSUnion') + bs2(1) + table(b'tcoth001', 5) + table(b'tcamt001', 5)
    # A DELETE without WHERE; an UPDATE setting column 1 to a parameter (ids[0]) and column 0 to 3
    # where column 1 equals the same parameter.
    c['delete_all'] = tok('ETDelete') + memory(b'tcqty001') + bs2(5) + null()
    p = param(ids[0], INTEGER)
    c['update'] = (tok('ETUpdate') + memory(b'tcqty001') + bs2(5) + bs2(2) + bs4(1) + p + bs4(0) + integer(3) +
                   compare('SCEquals', [col(0, 1)], [p]))
    return c


if __name__ == '__main__':
    ids = [int(x) for x in sys.argv[1:]] + [0, 0]
    for name, v in cases(ids).items():
        print(name, v.hex().upper())
