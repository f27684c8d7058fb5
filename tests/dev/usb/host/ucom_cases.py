"""The serial models' cases for ucom_board_test.py: per model the attach
lines, the answer of each line setting of tests/userprog/ucom_prog.c and
the class and vendor requests the adapter sends for the whole run, in
order. Rates and divisors come from each chip's published formulas,
computed here."""

EINVAL, ENXIO, EIO = 22, 6, 5

# The program's settings, in order: (speed, c_cflag bits, c_iflag bits).
CS7, CS8, CSTOPB, PARENB, PARODD, CRTSCTS, IXON = 0x200, 0x300, 0x400, 0x1000, 0x2000, 0x10000, 0x200
SETTINGS = [
    (115200, CS8, 0), (115200, CS8, 0), (115200, CS8, IXON), (9600, CS8, 0), (300, CS8, 0),
    (7, CS8, 0), (230400, CS8, 0), (921600, CS8, 0), (307200, CS8, 0), (3000000, CS8, 0),
    (19200, CS8 | PARENB | PARODD | CSTOPB, 0), (115200, CS8 | CRTSCTS, 0), (115200, CS8, 0),
    (9600, CS7 | PARENB, 0),
]
LAST = (115200, CS8, 0)


def param_line(s, r):
    return "param %d %08x %08x %d" % (s[0], s[1], s[2], r)


def console(c):
    want = list(c["attach"])
    want += ["open read-only -%d" % EINVAL, "open write-only -%d" % EINVAL,
             "open missing read-only -%d" % EINVAL, "open missing -%d" % ENXIO, "open 0",
             "modem bits 00000000 ", "getattr 0"]
    for s, r in zip(SETTINGS, c["params"]):
        want.append(param_line(s, r))
    want += ["break on 0", "break off 0", param_line(LAST, 0), "set dtr 0",
             "modem bits %08x " % c["bits"], "clear dtr 0", "set dtr 0",
             "soft carrier 0", "soft flags 1", "soft cflag 00008000 ", "data start",
             "data sent %d" % (1 << 20), "data got %d" % (1 << 20), "data bad 0", "drain 0",
             "pull 0"]
    want += c.get("unplug", [])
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
    results = []

    def apply(speed, cflag):
        nonlocal cur
        if (speed, cflag) == cur:
            return 0
        cur = (speed, cflag)
        r = fam.param(speed, cflag)
        if r is None:
            return -EINVAL
        log.extend(r)
        return 0
    for speed, cflag, _ in SETTINGS:
        results.append(apply(speed, CREAD | CLOCAL | cflag))
    log += fam.set("break", 1) + fam.set("break", 0)
    apply(LAST[0], CREAD | CLOCAL | LAST[1])
    log += fam.set("dtr", 1) + fam.set("dtr", 0) + fam.set("dtr", 1)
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
    port = 1

    def __init__(self):
        self.lcr = 0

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


CASES = {}


def case(name, spec, fam, attach, bits, unplug=()):
    params, log = run_log(fam)
    CASES[name] = {"spec": spec, "attach": attach, "params": params, "bits": bits,
                   "log": log, "unplug": list(unplug)}


case("ftdi", "ftdi", Ftdi(), ["uftdi0 at uhub0 port 1: Zorvex USB serial, rev 2.00/6.00, addr 2",
                              "ucom0 at uftdi0 portno 1"], 0x162)
