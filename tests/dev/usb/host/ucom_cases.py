"""The serial models' cases for ucom_board_test.py: per model the attach
lines, the answer of each line setting of tests/userprog/ucom_prog.c and
the class and vendor requests the adapter sends for the whole run, in
order. Rates and divisors come from each chip's published formulas,
computed here."""

EINVAL, ENXIO, EIO, ENOTTY = 22, 6, 5, 25

# The program's settings, in order: (speed, c_cflag bits, c_iflag bits).
CS7, CS8, CSTOPB, PARENB, PARODD, CRTSCTS, IXON = 0x200, 0x300, 0x400, 0x1000, 0x2000, 0x10000, 0x200
SETTINGS = [
    (115200, CS8, 0), (115200, CS8, 0), (115200, CS8, IXON), (9600, CS8, 0), (300, CS8, 0),
    (7, CS8, 0), (230400, CS8, 0), (921600, CS8, 0), (307200, CS8, 0), (3000000, CS8, 0),
    (0, CS8, 0), (1800, CS8, 0), (4800, CS8, 0), (14400, CS8, 0), (1, CS8, 0),
    (19200, CS8 | PARENB | PARODD | CSTOPB, 0), (115200, CS8 | CRTSCTS, 0), (115200, CS8, 0),
    (9600, CS7 | PARENB, 0),
]
LAST = (115200, CS8, 0)


def param_line(s, r):
    return "param %d %08x %08x %d" % (s[0], s[1], s[2], r)


# The unit's detach: after the pull, before the reads on the revoked nodes.
DETACHED = ("ucom0: detached", "pull 0", "read after unplug 0")


def console(c):
    want = list(c["attach"])
    if c.get("noport"):
        return want + ["open read-only -%d" % EINVAL, "open write-only -%d" % EINVAL,
                       "open missing read-only -%d" % EINVAL, "open missing -%d" % ENXIO,
                       "open -%d" % c.get("open", ENXIO), "ucom: done"]
    want += ["open read-only -%d" % EINVAL, "open write-only -%d" % EINVAL,
             "open missing read-only -%d" % EINVAL, "open missing -%d" % ENXIO, "open 0",
             "modem bits 00000000 ", "getattr 0", c.get("identify", "identify -%d" % ENOTTY),
             "open call-unit 0"]
    for s, r in zip(SETTINGS, c["params"]):
        want.append(param_line(s, r))
    want += ["break on 0", "break off 0", param_line(LAST, 0), "set dtr 0",
             "modem bits %08x " % c["bits"], "clear dtr 0", "set dtr 0",
             "soft carrier 0", "soft flags 1", "soft cflag 00008000 ", "data start",
             "data sent %d" % (1 << 20), "data got %d" % (1 << 20), "data bad 0", "drain 0",
             "pull 0",
             # The plug out: the sleeper wakes, the nodes are revoked, the
             # unit is gone. Whether the bulk-in transfer fails before the
             # hub's detach cancels it is the bus's timing, so the sleeper
             # reads either that error's new-line or end of file; the
             # detach's own line is checked on its own (DETACHED).
             ("child read 0", "child read new-line 1"), "wait child 0",
             "read after unplug 0", "read call-unit after unplug 0",
             "write after unplug -%d" % EIO, "close after unplug 0",
             "open after unplug -%d" % ENXIO, "open dial-out after unplug -%d" % ENXIO]
    want.append("ucom: done")
    return want


CREAD, CLOCAL, HUPCL = 0x800, 0x8000, 0x4000


def req(t, r, v, i, n=0, data=None):
    return "%02x %02x %04x %04x %04x" % (t, r, v, i, n) + (" " + data if data else "")


def run_log(fam):
    """The whole run's requests: the adapter's open, the layer's first
    parameters (9600, CS8, HUPCL) and DTR and RTS on, then each setting
    that differs from the line's present one, break on and off, the modem
    bits, the data phase's flow control and the break that pulls the
    plug."""
    log = list(fam.open())
    cur = (9600, CREAD | CS8 | HUPCL)
    log += fam.param(*cur) or []
    log += fam.set("dtr", 1) + fam.set("rts", 1)
    log += fam.mget()
    results = []

    def apply(speed, cflag):
        nonlocal cur
        if (speed, cflag) == cur:
            return 0
        cur = (speed, cflag)
        r = fam.param(speed, cflag)
        if r is None:
            # What went out before the refusal.
            log.extend(getattr(fam, "partial", []))
            fam.partial = []
            return -getattr(fam, "refuse", EINVAL)
        log.extend(r)
        return 0
    for speed, cflag, _ in SETTINGS:
        results.append(apply(speed, CREAD | CLOCAL | cflag))
    log += fam.set("break", 1) + fam.set("break", 0)
    apply(LAST[0], CREAD | CLOCAL | LAST[1])
    log += fam.set("dtr", 1) + fam.mget() + fam.set("dtr", 0) + fam.set("dtr", 1)
    apply(115200, CREAD | CS8 | CLOCAL)
    apply(115200, CREAD | CS8 | CLOCAL | CRTSCTS)
    log += fam.set("break", 1)
    return results, log


class Ftdi:
    """8U232AM: 3,000,000 / rate with the fraction in the top two bits,
    the table the chip's documentation gives."""
    RATES = {300: 10000, 600: 5000, 1200: 2500, 2400: 1250, 4800: 625, 9600: 0x4138,
             19200: 0x809c, 38400: 0xc04e, 57600: 52, 115200: 26, 230400: 13,
             460800: 0x4006, 921600: 0x8003}
    # The SIO's rate codes.
    SIO = {300: 0, 600: 1, 1200: 2, 2400: 3, 4800: 4, 9600: 5, 19200: 6, 38400: 7, 57600: 8,
           115200: 9}
    port = 1

    def __init__(self, sio=False):
        self.lcr = 0
        if sio:
            self.RATES = self.SIO

    def open(self):
        return ([req(0x40, 0, 0, self.port)] + self.param(9600, CS8 | CSTOPB) +
                [req(0x40, 2, 0, 0x100 | self.port)])

    def param(self, speed, cflag):
        if speed not in self.RATES:
            return None
        data = (0x1000 if cflag & CSTOPB else 0) | {CS7: 7, CS8: 8}[cflag & CS8]
        if cflag & PARENB:
            data |= 0x100 if cflag & PARODD else 0x200
        self.lcr = data
        mode = 0x100 if cflag & CRTSCTS else 0
        return [req(0x40, 3, self.RATES[speed], self.port), req(0x40, 4, data, self.port),
                req(0x40, 2, 0, mode | self.port)]

    def set(self, what, on):
        if what == "break":
            return [req(0x40, 4, self.lcr | (0x4000 if on else 0), self.port)]
        v = {"dtr": 0x0100, "rts": 0x0200}[what]
        return [req(0x40, 1, v | (v >> 8 if on else 0), self.port)]

    def mget(self):
        return []


def le(v, n):
    return "".join("%02x" % ((v >> (8 * i)) & 0xff) for i in range(n))


class Cp210x:
    """3,686,400 / rate in SET_BAUDDIV; the flow record read, its two
    words set, its limits (the model's 0x123 and 0x456) sent back."""
    def open(self):
        return [req(0x41, 0x00, 1, 0)] + self.mget()

    def mget(self):
        return [req(0xc1, 0x08, 0, 0, 1)]

    def param(self, speed, cflag):
        div = 0xffff if speed == 0 else (3686400 // speed) & 0xffff
        lcr = (0x0002 if cflag & CSTOPB else 0) | ({CS7: 7, CS8: 8}[cflag & CS8] << 8)
        if cflag & PARENB:
            lcr |= 0x0010 if cflag & PARODD else 0x0020
        hw = cflag & CRTSCTS
        flow = le(9 if hw else 1, 4) + le(0x80 if hw else 0x40, 4) + le(0x123, 4) + le(0x456, 4)
        return [req(0x41, 0x01, div, 0), req(0x41, 0x03, lcr, 0), req(0xc1, 0x14, 0, 0, 16),
                req(0x41, 0x13, 0, 0, 16, flow)]

    def set(self, what, on):
        if what == "break":
            return [req(0x41, 0x05, 1 if on else 0, 0)]
        v = {"dtr": 0x0100, "rts": 0x0200}[what]
        return [req(0x41, 0x07, v | (v >> 8 if on else 0), 0)]


class Pl2303x:
    """Communications-class line coding and lines to interface 0; the
    vendor set-up of every open; flow control only ever turned on."""
    def __init__(self):
        self.coding = None
        self.dtr = self.rts = -1

    def open(self):
        steps = [(1, 0x8484, 0), (0, 0x0404, 0), (1, 0x8484, 0), (1, 0x8383, 0), (1, 0x8484, 0),
                 (0, 0x0404, 1), (1, 0x8484, 0), (1, 0x8383, 0), (0, 0, 1), (0, 1, 0),
                 (0, 2, 0x44)]
        # The reset of the attach comes first.
        return [req(0x40, 1, 0, 0), req(0x40, 1, 2, 0x44)] + [req(0xc0, 1, v, i, 1) if r else req(0x40, 1, v, i)
                                          for r, v, i in steps]

    def lines(self):
        self.dtr = max(self.dtr, 0)
        self.rts = max(self.rts, 0)
        return [req(0x21, 0x22, (1 if self.dtr else 0) | (2 if self.rts else 0), 0)]

    def param(self, speed, cflag):
        out = []
        coding = le(speed, 4) + "%02x%02x%02x" % (
            2 if cflag & CSTOPB else 0,
            0 if not cflag & PARENB else 1 if cflag & PARODD else 2,
            {CS7: 7, CS8: 8}[cflag & CS8])
        if coding != self.coding:
            out.append(req(0x21, 0x20, 0, 0, 7, coding))
            self.coding = coding
        if cflag & CRTSCTS:
            out.append(req(0x40, 1, 0, 0x61))
        if self.dtr == -1 or self.rts == -1:
            out += self.lines()
        return out

    def set(self, what, on):
        if what == "break":
            return [req(0x21, 0x23, 0xffff if on else 0, 0)]
        if getattr(self, what) != -1 and getattr(self, what) == on:
            return []
        setattr(self, what, on)
        return self.lines()

    def mget(self):
        return []


class Pl2303(Pl2303x):
    """The older chip (a communications-class device): the open's vendor
    request to index 0x24 and none of the X's set-up; flow control to
    index 0x41."""
    def open(self):
        return [req(0x40, 1, 0, 0), req(0x40, 1, 2, 0x24)]

    def param(self, speed, cflag):
        out = super().param(speed, cflag)
        return [req(0x40, 1, 0, 0x41) if l == req(0x40, 1, 0, 0x61) else l for l in out]


class Ch34x:
    """Registers two at a time; the rate from the first range that holds
    it: base / rate rounded, 256 minus it; the timing register from
    20,000,000 / rate; eight data bits only."""
    RANGES = [(307200, 307200, 0, 7, 0xd9), (921600, 921600, 0, 7, 0xf3),
              (23530, 2999999, 6000000, 3, 0), (2942, 23529, 750000, 2, 0),
              (368, 2941, 93750, 1, 0), (1, 367, 11719, 0, 0)]

    def __init__(self, version=0x30):
        self.version = version
        self.regs = {}
        self.dtr = self.rts = -1

    def rd(self, a, b):
        return [req(0xc0, 0x95, a | b << 8, 0, 8)]

    def wr(self, a, va, b, vb):
        self.regs[a], self.regs[b] = va, vb
        return [req(0x40, 0x9a, a | b << 8, va | vb << 8)]

    def rate(self, speed):
        for lo, hi, base, pre, div in self.RANGES:
            if lo <= speed <= hi:
                break
        else:
            return None
        if base:
            d = base // speed
            if not 1 <= d <= 254:
                return None
            if 2 * (base % speed) >= speed:
                d += 1
            div = (256 - d) & 0xff
        t = 20000000 // speed + 1100
        return self.wr(0x12, pre, 0x13, div) + self.wr(0x14, ((t + t // 2) >> 8) & 0xff, 0x0f, 0)

    def line(self, cflag):
        out = self.rd(0x18, 0x25)
        lcr1, lcr2 = self.regs.get(0x18, 0) & 0x50, self.regs.get(0x25, 0) & 0xf8
        if cflag & CS8 != CS8:
            return None, out
        if cflag & PARENB:
            lcr1 |= 0x80
            lcr2 |= 6 if cflag & PARODD else 7
        return True, out + self.wr(0x18, lcr1, 0x25, lcr2)

    def dtrrts(self):
        bits = (0x20 if self.dtr else 0) | (0x40 if self.rts else 0)
        if self.version < 0x20:
            return self.wr(6, ~bits & 0xff, 6, ~bits & 0xff)
        return [req(0x40, 0xa4, ~bits & 0xff, 0)]

    def open(self):
        out = [req(0xc0, 0x5f, 0, 0, 8), req(0x40, 0xa1, 0, 0)]
        out += self.rate(9600) + self.line(CS8)[1] + self.rd(6, 7)
        r = self.regs.get
        out += self.rd(0x18, 0x25) + self.rd(0x12, 0x13) + self.rd(0x14, 0x0f)
        out.append(req(0x40, 0xa1, ((r(0x18, 0) & 0xf0) << 8) | ((r(0x25, 0) & 0x0f) << 8) | 0x1f,
                       (r(0x14, 0) & 0xf8) | (r(0x12, 0) & 7) | r(0x13, 0) << 8))
        out += self.rate(9600)
        self.dtr = self.rts = 1
        return out + self.dtrrts()

    def param(self, speed, cflag):
        ok, out = self.line(cflag)
        if ok is None:
            self.partial = out
            return None
        r = self.rate(speed)
        if r is None:
            self.partial = out
            return None
        return out + r

    def set(self, what, on):
        if what == "break":
            out = self.rd(5, 0x18)
            b1, b2 = self.regs.get(5, 0), self.regs.get(0x18, 0)
            if on:
                b1, b2 = b1 & ~1, b2 & ~0x40
            else:
                b1, b2 = b1 | 1, b2 | 0x40
            return out + self.wr(5, b1, 0x18, b2)
        setattr(self, what, 1 if on else 0)
        return self.dtrrts()

    def mget(self):
        return []


class Acm:
    """Communications-class requests to the control interface (0): the
    line coding when its 7 bytes change, the lines when one changes
    (DTR's first always), break only with the capability."""
    def __init__(self, has_break=True):
        self.coding = None
        self.dtr, self.rts = -1, 0
        self.has_break = has_break

    def open(self):
        return []

    def param(self, speed, cflag):
        coding = le(speed, 4) + "%02x%02x%02x" % (
            2 if cflag & CSTOPB else 0,
            0 if not cflag & PARENB else 1 if cflag & PARODD else 2,
            {CS7: 7, CS8: 8}[cflag & CS8])
        if coding == self.coding:
            return []
        self.coding = coding
        return [req(0x21, 0x20, 0, 0, 7, coding)]

    def set(self, what, on):
        if what == "break":
            return [req(0x21, 0x23, 0xffff if on else 0, 0)] if self.has_break else []
        if getattr(self, what) == on:
            return []
        setattr(self, what, on)
        return [req(0x21, 0x22, (1 if self.dtr == 1 else 0) | (2 if self.rts else 0), 0)]

    def mget(self):
        return []


CASES = {}


def case(name, spec, fam, attach, bits, anywhere=(), **more):
    params, log = run_log(fam)
    CASES[name] = {"spec": spec, "attach": attach, "params": params, "bits": bits,
                   "log": log, "anywhere": list(anywhere), **more}


case("ftdi", "ftdi", Ftdi(), ["uftdi0 at uhub0 port 1: Zorvex USB serial, rev 2.00/6.00, addr 2",
                              "ucom0 at uftdi0 portno 1"], 0x162)
case("cp210x", "cp210x", Cp210x(),
     ["uslsa0 at uhub0 port 1 configuration 1 interface 0",
      "uslsa0: Zorvex USB serial, rev 2.00/1.00, addr 2", "ucom0 at uslsa0: Silicon Labs CP210x"],
     0x162)
case("pl2303", "pl2303", Pl2303x(),
     ["uplcom0 at uhub0 port 1: Zorvex USB serial, rev 2.00/3.00, addr 2",
      "ucom0 at uplcom0"], 0x162)
case("pl2303_class2", "pl2303:class2", Pl2303(),
     ["uplcom0 at uhub0 port 1: Zorvex USB serial, rev 2.00/3.00, addr 2",
      "ucom0 at uplcom0"], 0x162)
case("ch34x", "ch34x", Ch34x(),
     ["uchcom0 at uhub0 port 1: Zorvex USB serial, rev 2.00/2.54, addr 2",
      "uchcom0: CH341 detected", "ucom0 at uchcom0"], 0x162)
# A chip before version 0x20 has no DTR/RTS request: it sets the lines
# through its status register.
case("ch34x_ver1f", "ch34x:ver=0x1f", Ch34x(version=0x1f),
     ["uchcom0 at uhub0 port 1: Zorvex USB serial, rev 2.00/2.54, addr 2",
      "uchcom0: CH341 detected", "ucom0 at uchcom0"], 0x162)
case("acm", "acm", Acm(),
     ["umodem0 at uhub0 port 1 configuration 1 interface 0",
      "umodem0: Zorvex USB serial, rev 2.00/1.00, addr 2, iclass 2/2",
      "umodem0: data interface 1, has CM over data, has break",
      "umodem0: status change notification available", "ucom0 at umodem0"], 0x142)
case("ftdi_sio", "ftdi:pid=0x8372", Ftdi(sio=True),
     ["uftdi0 at uhub0 port 1: Zorvex USB serial, rev 2.00/6.00, addr 2",
      "ucom0 at uftdi0 portno 1"], 0x162)
case("ftdi_2232c", "ftdi:rel=0x0500", Ftdi(),
     ["uftdi0 at uhub0 port 1: Zorvex USB serial, rev 2.00/5.00, addr 2",
      "ucom0 at uftdi0 portno 1", "ucom1 at uftdi0 portno 2"], 0x162)
# A SERIAL_STATE of the wrong length is reported and changes nothing: no
# carrier, no DSR.
case("acm_bad_notification", "acm:badnotify", Acm(),
     ["umodem0 at uhub0 port 1 configuration 1 interface 0", "ucom0 at umodem0"], 0x002,
     anywhere=["umodem0: Invalid notification length! (4)"])
case("ftdi_quad", "ftdi:rel=0x0800", Ftdi(),
     ["uftdi0 at uhub0 port 1: Zorvex USB serial, rev 2.00/8.00, addr 2",
      "ucom0 at uftdi0 portno 1", "ucom1 at uftdi0 portno 2", "ucom2 at uftdi0 portno 3",
      "ucom3 at uftdi0 portno 4"], 0x162)


class Belkin:
    """One vendor request per setting, wIndex the interface (0): the rate
    as 230400 / rate from a list (any other 24, with a warning), parity,
    data bits, stop bits, flow control; speed 0 hangs up first. Lines are
    sent only when they change from the stored value, -1 at attach."""
    RATES = (300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400)

    def __init__(self):
        self.dtr = self.rts = -1

    def open(self):
        return []

    def r(self, request, value):
        return req(0x40, request, value, 0)

    def line(self, what, on):
        if getattr(self, what) == on:
            return []
        setattr(self, what, on)
        return [self.r(10 if what == "dtr" else 11, on)]

    def param(self, speed, cflag):
        if speed == 0:
            out = [self.r(16, 0)] + self.line("dtr", 0) + self.line("rts", 0)
        else:
            out = [self.r(0, 230400 // (speed if speed in self.RATES else 9600))]
        parity = 0 if not cflag & PARENB else 1 if cflag & PARODD else 2
        out += [self.r(3, parity), self.r(2, {CS7: 2, CS8: 3}[cflag & CS8]),
                self.r(1, 1 if cflag & CSTOPB else 0),
                self.r(16, 0x11 if cflag & CRTSCTS else 0)]
        return out

    def set(self, what, on):
        if what == "break":
            return [self.r(12, on)]
        return self.line(what, on)

    def mget(self):
        return []


class Uart16550:
    """The 16550 line-control byte: data bits 0-3, 0x04 two stop bits,
    0x08 odd or 0x18 even parity."""
    @staticmethod
    def lcr(cflag):
        v = {CS7: 2, CS8: 3}[cflag & CS8] | (4 if cflag & CSTOPB else 0)
        if cflag & PARENB:
            v |= 0x08 if cflag & PARODD else 0x18
        return v


class Moscom(Uart16550):
    """MCS7703: register writes as 0x0300 + value to wIndex the register;
    the divisor 115200 / rate, refused when it does not fit 16 bits or the
    rate is above 115200; the modem-control register keeps both lines."""
    def __init__(self):
        self.lcr_kept = 0
        self.mcr = 0

    def w(self, reg, val):
        return req(0x40, 0x0e, 0x0300 + val, reg)

    def open(self):
        return [self.w(2, 0), self.w(2, 0xcf), req(0x40, 0x0e, 0x0008, 0x0001)]

    def param(self, speed, cflag):
        if not 1 <= speed <= 115200 or 115200 // speed >= 65536:
            return None
        d = 115200 // speed
        self.lcr_kept = self.lcr(cflag)
        return [self.w(3, 0x80), self.w(0, d & 0xff), self.w(1, d >> 8), self.w(3, self.lcr_kept)]

    def set(self, what, on):
        if what == "break":
            return [self.w(3, self.lcr_kept | (0x40 if on else 0))]
        bit = 1 if what == "dtr" else 2
        self.mcr = self.mcr | bit if on else self.mcr & ~bit
        return [self.w(4, self.mcr)]

    def mget(self):
        return []


class Umct(Uart16550):
    """MCT: rate, line control and modem control with data stages, wIndex
    the interface (0). The Sitecom adapter takes a rate code, others
    115200 / rate; a rate without a code, and speed 0, send all ones."""
    CODES = {300: 1, 600: 2, 1200: 3, 2400: 4, 4800: 6, 9600: 8, 19200: 9, 38400: 10,
             57600: 11, 115200: 12}

    def __init__(self, sitecom=True):
        self.sitecom = sitecom
        self.lcr_kept = 0
        self.dtr = self.rts = 0

    def rate(self, speed):
        if self.sitecom:
            v = self.CODES.get(speed, 0xffffffff)
        else:
            v = 0xffffffff if speed == 0 else 115200 // speed
        return req(0x40, 5, 0, 0, 4, le(v, 4))

    def lcr_req(self, v):
        self.lcr_kept = v
        return req(0x40, 7, 0, 0, 1, "%02x" % v)

    def open(self):
        # The attach's rate and line, then the open's line.
        return [self.rate(9600), self.lcr_req(3), self.lcr_req(3)]

    def param(self, speed, cflag):
        return [self.rate(speed), self.lcr_req(self.lcr(cflag))]

    def set(self, what, on):
        if what == "break":
            return [req(0x40, 7, 0, 0, 1, "%02x" % (self.lcr_kept | (0x40 if on else 0)))]
        if getattr(self, what) == on:
            return []
        setattr(self, what, on)
        mcr = (0x09 if self.dtr else 0) | (0x0a if self.rts else 0)
        return [req(0x40, 10, 0, 0, 1, "%02x" % mcr)]

    def mget(self):
        return []


class Uvscom(Uart16550):
    """SUNTAC: a speed code from a list (any other speed EIO, nothing
    sent), then the line-control byte; the line-output word (0x08 at
    attach) carries DTR 0x01, RTS 0x02 and break 0x40."""
    RATES = [150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200]
    refuse = EIO

    def __init__(self):
        self.out = 0x08
        self.dtr = self.rts = 0

    def open(self):
        return [req(0xc0, 0xd0, 0, 0, 2)]

    def param(self, speed, cflag):
        if speed not in self.RATES:
            self.partial = []
            return None
        return [req(0x40, 0x10, self.RATES.index(speed), 0), req(0x40, 0x12, self.lcr(cflag), 0)]

    def set(self, what, on):
        if what == "break":
            self.out = self.out | 0x40 if on else self.out & ~0x40
            return [req(0x40, 0x11, self.out, 0)]
        if getattr(self, what) == on:
            return []
        setattr(self, what, on)
        bit = 1 if what == "dtr" else 2
        self.out = self.out | bit if on else self.out & ~bit
        return [req(0x40, 0x11, self.out, 0)]

    def mget(self):
        return []


case("belkin", "belkin", Belkin(),
     ["ubsa0 at uhub0 port 1: Zorvex USB serial, rev 2.00/1.00, addr 2",
      "ucom0 at ubsa0 portno 0"], 0x162,
     # The model refuses the break's end with a stall.
     anywhere=["ubsa0: ubsa_param: unsupported baudrate, forcing default of 9600",
               "ubsa0: ubsa_request: STALLED"])
case("moscom", "moscom", Moscom(),
     ["moscom0 at uhub0 port 1: Zorvex USB serial, rev 2.00/1.00, addr 2",
      "ucom0 at moscom0 portno 0"], 0x042)
case("umct_sitecom", "umct", Umct(),
     ["umct0 at uhub0 port 1: Zorvex USB serial, rev 2.00/1.00, addr 2", "ucom0 at umct0"],
     0x142)
case("umct", "umct:pid=0x0210", Umct(sitecom=False),
     ["umct0 at uhub0 port 1: Zorvex USB serial, rev 2.00/1.00, addr 2", "ucom0 at umct0"],
     0x142)
case("uvscom", "uvscom", Uvscom(),
     ["uvscom0 at uhub0 port 1: Zorvex USB serial, rev 2.00/1.00, addr 2", "ucom0 at uvscom0"],
     0x162)
# The phone's two modems: the first one's port carries the run.
case("kyocera", "acm:kyocera", Acm(),
     ["ukyopon0 at uhub0 port 1 configuration 1 interface 0",
      "ukyopon0: Zorvex USB serial, rev 2.00/1.00, addr 2, iclass 2/2",
      "ucom0 at ukyopon0 portno 1: modem port",
      "ukyopon1 at uhub0 port 1 configuration 1 interface 3",
      "ucom1 at ukyopon1 portno 2: data transfer port"], 0x142,
     identify="identify 0 ukyopon bus 0 addr 2 model 0 port 1")


class BelkinQuad(Belkin):
    """The Quad Lite card: no line settings, no break; both lines in one
    class request (34) whenever one changes, a line never set counting
    as on."""
    def param(self, speed, cflag):
        return []

    def line(self, what, on):
        if getattr(self, what) == on:
            return []
        setattr(self, what, on)
        return [req(0x21, 34, (1 if self.dtr else 0) | (2 if self.rts else 0), 0)]

    def set(self, what, on):
        return [] if what == "break" else self.line(what, on)


class Uark(Uart16550):
    """Arkmicro: register writes (request 0xfe, wIndex the register);
    the divisor 3,000,000 / rate for the listed rates only; no lines."""
    RATES = (300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200)

    def w(self, reg, val):
        return req(0x40, 0xfe, val, reg)

    def open(self):
        return []

    def param(self, speed, cflag):
        if speed not in self.RATES:
            return None
        d = 3000000 // speed
        return [self.w(3, 0x83), self.w(0, d & 0xff), self.w(1, d >> 8), self.w(3, 0x03),
                self.w(3, 0), self.w(3, self.lcr(cflag))]

    def set(self, what, on):
        return []

    def mget(self):
        return []


# Without a break the byte after the data pulls the plug.
PULL_AT = ":pullat=%d" % (1 << 20)
case("belkin_quad", "belkin:quad" + PULL_AT, BelkinQuad(),
     ["ubsa0 at uhub0 port 1: Zorvex USB serial, rev 2.00/1.00, addr 2",
      "ucom0 at ubsa0 portno 0"], 0x162)
# Without the break capability no break request goes out, so the byte
# after the data pulls the plug.
case("acm_nobreak", "acm:nobreak" + PULL_AT, Acm(has_break=False),
     ["umodem0 at uhub0 port 1 configuration 1 interface 0",
      "umodem0: Zorvex USB serial, rev 2.00/1.00, addr 2, iclass 2/2",
      "umodem0: data interface 1, has CM over data, has no break",
      "umodem0: status change notification available", "ucom0 at umodem0"], 0x142)
case("uark", "uark" + PULL_AT, Uark(),
     ["uark0 at uhub0 port 1: Zorvex USB serial, rev 2.00/1.00, addr 2",
      "ucom0 at uark0 portno 0"], 0x002)


class Plain:
    """Devices with no line settings: what the attach asked, then only
    the lines and break of a device that has them (the Pocket PC's class
    requests to interface 0, each line sent only when it changes)."""
    def __init__(self, attach=(), lines=False):
        self.attach = list(attach)
        self.lines = lines
        self.bits = 0

    def open(self):
        return self.attach

    def param(self, speed, cflag):
        return []

    def set(self, what, on):
        if not self.lines:
            return []
        if what == "break":
            return [req(0x21, 0x23, 0xffff if on else 0, 0)]
        bit = 1 if what == "dtr" else 2
        new = self.bits | bit if on else self.bits & ~bit
        if new == self.bits:
            return []
        self.bits = new
        return [req(0x21, 0x22, new, 0)]

    def mget(self):
        return []


DEVINFO = "Zorvex USB serial, rev 2.00/1.00, addr 2"
# The Visor's answer names 10 ports: the first 8 are looked at, and only
# the HotSync port has its endpoints.
case("visor", "visor:conns=10" + PULL_AT,
     Plain([req(0xc2, 0x03, 0, 0, 18), req(0xc2, 0x01, 0, 5, 2)]),
     ["uvisor0 at uhub0 port 1: " + DEVINFO, "ucom0 at uvisor0 portno 2: HotSync"], 0x042,
     anywhere=["uvisor0: no proper endpoints for port %d (0,0)" % p for p in range(3, 10)],
     absent=["no proper endpoints for port 10", "no proper endpoints for port 11"])
# Endpoint byte 0x21: in 0x82, out 0x01, the only endpoints there are.
case("palm", "visor:palm" + PULL_AT,
     Plain([req(0xc2, 0x04, 0, 0, 68), req(0xc2, 0x01, 0, 5, 2)]),
     ["uvisor0 at uhub0 port 1: " + DEVINFO, "ucom0 at uvisor0 portno 0: sync"], 0x042)
case("ipaq", "ipaq", Plain(lines=True),
     ["uipaq0 at uhub0 port 1: " + DEVINFO, "ucom0 at uipaq0: Generic"], 0x042)
case("gensa", "gensa:third" + PULL_AT, Plain(),
     ["ugensa0 at uhub0 port 1: " + DEVINFO, "ucom0 at ugensa0: Generic Serial Device"],
     0x042, anywhere=["ugensa0: unexpected endpoint"])
# Neither style: no port, so the program finds no unit.
CASES["clie"] = {"spec": "visor:clie", "log": [], "anywhere": [], "noport": True,
                 "attach": ["uvisor0 at uhub0 port 1: " + DEVINFO,
                            "uvisor0: init failed, device type is neither visor nor palm"]}

# Crafted status packets (and for the FTDI chip short and random
# headers) on every receive path that has them: nothing but the end of
# the program is looked for.
for fam in ("ftdi", "acm", "pl2303", "ch34x", "belkin", "umct", "uvscom"):
    CASES["fuzz_" + fam] = dict(CASES[{"umct": "umct_sitecom"}.get(fam, fam)],
                                spec=fam + ":fuzz=%d" % (len(fam) * 7919), fuzz=True)


class Stick(Plain):
    """A 3G stick: the switch message while it is storage, then only its
    lines (class requests to the port's interface, each sent when it
    changes); no line settings, no break."""
    def __init__(self):
        msg = [0] * 31
        msg[0:4] = [0x55, 0x53, 0x42, 0x43]
        msg[15:17] = [0x11, 0x06]
        super().__init__(["bulk 01 " + "".join("%02x" % b for b in msg)], lines=True)

    def set(self, what, on):
        return [] if what == "break" else super().set(what, on)


# Storage first: switched, and come back as a modem whose two ports are
# u3g's. What the modem sends before the program's first write, in the
# first two seconds after the open, is dropped.
case("stick", "stick" + PULL_AT, Stick(),
     ["u3ginit0 at uhub0 port 1: Switching to 3G mode",
      "u3g0 at uhub0 port 1 configuration 1 interface 0", "ucom0 at u3g0 portno 0: 3G Modem",
      "u3g1 at uhub0 port 1 configuration 1 interface 1", "ucom1 at u3g1 portno 1: 3G Modem"],
     0x162, early=b"stale bytes before the first write")

# The unit's first report, which the open waits for, says no card: the
# open fails after the status read and nothing else is sent.
CASES["uvscom_nocard"] = {"spec": "uvscom:nocard", "noport": True, "open": EIO,
                          "log": [req(0xc0, 0xd0, 0, 0, 2)], "anywhere": [],
                          "attach": ["uvscom0 at uhub0 port 1: " + DEVINFO, "ucom0 at uvscom0"]}
