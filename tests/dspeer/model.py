"""What the scripted display server keeps of the requests it received: processes and groups, main
windows, character windows as grids of text, the status line's five fields, objects with their
attributes, menus and bars with their items, and the graphic parts of windows in their stacking
order."""

from tables import MESSAGE_IDS as M, ATTRIBUTE_IDS as A, CLASS_IDS as C


class CharWindow:
    def __init__(self, ident, parent, rows, columns, row, column):
        self.id, self.parent = ident, parent
        self.rows, self.columns = max(rows, 1), max(columns, 1)
        self.row, self.column = row, column  # the window's place in its parent
        self.grid = [[" "] * self.columns for _ in range(self.rows)]
        self.cursor = [0, 0]  # row, column

    def put(self, row, column, text):
        for ch in text:
            if ch == "\n":
                row, column = row + 1, 0
                if row >= self.rows:  # a character window scrolls at its last row
                    self.grid = self.grid[1:] + [[" "] * self.columns]
                    row = self.rows - 1
                continue
            if ch == "\r":
                column = 0
                continue
            if 0 <= row < self.rows and 0 <= column < self.columns:
                self.grid[row][column] = ch
            column += 1
        return row, column

    def box(self, x, y, width, height):
        for c in range(x, x + width):
            for r in (y, y + height - 1):
                if 0 <= r < self.rows and 0 <= c < self.columns:
                    self.grid[r][c] = "-"
        for r in range(y, y + height):
            for c in (x, x + width - 1):
                if 0 <= r < self.rows and 0 <= c < self.columns:
                    self.grid[r][c] = "+" if r in (y, y + height - 1) else "|"

    def clear(self):
        self.grid = [[" "] * self.columns for _ in range(self.rows)]

    def text(self):
        return "\n".join("".join(line).rstrip() for line in self.grid)


class Model:
    def __init__(self):
        self.processes = {}     # pid -> name
        self.groups = {}        # group id -> main window
        self.main_windows = {}  # id -> {title, group, ...}
        self.windows = {}       # id -> CharWindow
        self.status = [""] * 5
        self.objects = {}       # id -> {attribute name: value}
        self.menus = {}         # id -> [(item id, name)]
        self.messages = []      # (severity, text) of SendMessage
        self.parts = {}         # window -> [part ids], first to last in the stacking order
        self.part_attrs = {}    # (window, part) -> {attribute name: value}

    def apply(self, message, process, obj, attrs):
        """Applies one request; attrs is [(id, value)]."""
        a = {}
        for ident, value in attrs:
            a.setdefault(ident, value)
        get = lambda name, default=0: a.get(A[name], default)
        if message == M["CreateProcess"]:
            self.processes[process] = get("DsNname", "")
        elif message == M["DestroyProcess"]:
            self.processes.pop(process, None)
        elif message == M["CreateMainWindow"] or (message == M["CreateObject"] and get("DsNobjectType") == C["DsCmwindow"]):
            self.main_windows[obj] = {"title": get("DsNtitle", ""), "group": get("DsNprocessGroup")}
            self.groups[get("DsNprocessGroup")] = obj
        elif message in (M["ChangeMainWindow"], M["ChangeObject"]) and A["DsNprocessGroup"] in a and obj in self.main_windows:
            self.main_windows[obj]["group"] = get("DsNprocessGroup")
            self.groups[get("DsNprocessGroup")] = obj
        elif message == M["CreateCWindow"]:
            self.windows[obj] = CharWindow(obj, get("DsNparent"), get("DsNrows", 1), get("DsNcolumns", 1),
                                           get("DsNrow"), get("DsNcolumn"))
        elif message == M["ChangeCWindow"]:
            w = self.windows.get(obj)
            sub = get("DsNtype")
            if w and sub == 9:
                w.cursor = [get("DsNrow"), get("DsNcolumn")]
            elif w and sub == 13:
                w.clear()
        elif message == M["PrintPrimitive"]:
            w = self.windows.get(obj)
            data = get("DsNdata", b"")
            if w is not None:
                text = data.decode("latin-1") if isinstance(data, (bytes, bytearray)) else str(data)
                w.cursor = list(w.put(w.cursor[0], w.cursor[1], text))
        elif message == M["PrintString"]:
            w = self.windows.get(obj)
            if w is not None:
                w.put(get("DsNy"), get("DsNx"), get("DsNstring", ""))
        elif message == M["DrawCPrim"]:
            w = self.windows.get(obj)
            if w is not None and get("DsNtype") in (2, 5):
                w.box(get("DsNx"), get("DsNy"), get("DsNwidth"), get("DsNheight"))
        elif message == M["SetStatusField"]:
            n = get("DsNfieldNumber")
            if 0 <= n < 5:
                self.status[n] = get("DsNstring", "")
        elif message == M["SendMessage"]:
            self.messages.append((get("DsNtype"), get("DsNstring", "")))
        elif message == M["CreateObject"]:
            self.objects[obj] = {name_of(i): v for i, v in attrs}
            if get("DsNobjectType") in (C["DsCbarMenu"], C["DsCpopupMenu"], C["DsCpulldownMenu"], C["DsCspeedBar"]):
                self.menus[obj] = []
        elif message == M["ChangeObject"] and obj in self.objects:
            self.objects[obj].update({name_of(i): v for i, v in attrs})
        elif message == M["CreateSubObject"]:
            parent = get("DsNparent", obj)
            if parent in self.menus:
                self.menus[parent].append((obj, get("DsNname", "")))
            else:
                self.add_part(parent, obj, get("DsNsequence"), get("DsNrefSubObject"),
                              {name_of(i): v for i, v in attrs})
        elif message == M["ChangeSubObject"] and (obj, get("DsNparent")) in self.part_attrs:
            self.part_attrs[(obj, get("DsNparent"))].update(
                {name_of(i): v for i, v in attrs if i != A["DsNparent"]})
        elif message == M["DestroySubObject"] and (obj, get("DsNparent")) in self.part_attrs:
            self.part_attrs.pop((obj, get("DsNparent")))
            self.parts[obj].remove(get("DsNparent"))
        elif message == M["DestroySubObject"] and obj in self.menus:
            self.menus[obj] = [item for item in self.menus[obj] if item[0] != get("DsNparent")]
        elif message == M["ChangeObject"] and obj in self.parts and (
                A["DsNfirstSubObject"] in a or A["DsNlastSubObject"] in a or A["DsNnextSubObject"] in a):
            self.shift_part(obj, a)
        elif message in (M["DestroyObject"], M["DestroyWindow"]):
            for table in (self.objects, self.menus, self.windows, self.main_windows):
                table.pop(obj, None)

    def add_part(self, window, part, sequence, ref, attrs):
        order = self.parts.setdefault(window, [])
        if sequence == 2 and ref in order:
            order.insert(order.index(ref) + 1, part)
        elif sequence == 0:
            order.insert(0, part)
        else:
            order.append(part)
        self.part_attrs[(window, part)] = attrs

    def shift_part(self, window, a):
        order = self.parts[window]
        if A["DsNfirstSubObject"] in a and a[A["DsNfirstSubObject"]] in order:
            order.remove(a[A["DsNfirstSubObject"]])
            order.insert(0, a[A["DsNfirstSubObject"]])
        elif A["DsNlastSubObject"] in a and a[A["DsNlastSubObject"]] in order:
            order.remove(a[A["DsNlastSubObject"]])
            order.append(a[A["DsNlastSubObject"]])
        elif a.get(A["DsNnextSubObject"]) in order and a.get(A["DsNrefSubObject"]) in order:
            part, ref = a[A["DsNnextSubObject"]], a[A["DsNrefSubObject"]]
            if part != ref:
                order.remove(part)
                order.insert(order.index(ref) + 1, part)

    def walk(self, window, a):
        """The answer of a QueryObject on a window with parts: the first, last, next or previous part,
        or the last part drawn at a point (0 for none)."""
        order = self.parts.get(window, [])
        def neighbour(step):
            ref = a.get(A["DsNrefSubObject"])
            if ref not in order:
                return 0
            at = order.index(ref) + step
            return order[at] if 0 <= at < len(order) else 0
        if A["DsNfirstSubObject"] in a:
            return [(A["DsNfirstSubObject"], order[0] if order else 0)]
        if A["DsNlastSubObject"] in a:
            return [(A["DsNlastSubObject"], order[-1] if order else 0)]
        if A["DsNnextSubObject"] in a:
            return [(A["DsNnextSubObject"], neighbour(1))]
        if A["DsNprevSubObject"] in a:
            return [(A["DsNprevSubObject"], neighbour(-1))]
        if A["DsNsubObject"] in a and A["DsNx"] in a:
            x, y, hit = a[A["DsNx"]], a.get(A["DsNy"], 0), 0
            for part in order:
                p = self.part_attrs[(window, part)]
                if p.get("DsNx", 0) <= x < p.get("DsNx", 0) + p.get("DsNwidth", 1) and \
                        p.get("DsNy", 0) <= y < p.get("DsNy", 0) + p.get("DsNheight", 1):
                    hit = part
            return [(A["DsNsubObject"], hit)]
        return None

    def screen(self):
        """The screen dump: every character window, the status line, the main windows."""
        out = []
        for ident in sorted(self.main_windows):
            w = self.main_windows[ident]
            out.append("main window %d group %d title %s" % (ident, w["group"], w["title"]))
        for ident in sorted(self.windows):
            w = self.windows[ident]
            out.append("window %d (%dx%d)" % (ident, w.rows, w.columns))
            out.append(w.text())
        out.append("status " + " | ".join(self.status))
        for ident in sorted(self.menus):
            out.append("menu %d: %s" % (ident, ", ".join(name for _, name in self.menus[ident])))
        for ident in sorted(self.parts):
            out.append("parts of %d: %s" % (ident, ", ".join(
                "%d %s" % (part, geometry(self.part_attrs[(ident, part)])) for part in self.parts[ident])))
        return "\n".join(out) + "\n"

    def window_text(self, ident):
        if ident is None:
            return "\n".join(w.text() for w in self.windows.values())
        w = self.windows.get(ident)
        return w.text() if w else ""


def geometry(attrs):
    """A part's type and geometry as the screen dump shows it."""
    keys = ("DsNx", "DsNy", "DsNwidth", "DsNheight", "DsNxo", "DsNyo", "DsNxn", "DsNyn", "DsNpointArray",
            "DsNstring")
    return "(%s)" % " ".join("%s=%s" % (k[3:], attrs[k]) for k in ("DsNobjectType",) + keys if k in attrs)


def name_of(ident):
    from wire import attr_name
    return attr_name(ident)
