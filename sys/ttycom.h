/*
 * Builds terminal control commands at compile time, packing direction, group, number and argument
 * length into one word, so the argument size can be recovered from the command alone. The records
 * some commands carry sit beside them, and their asserted sizes match the literal lengths passed
 * to the builders. Further assertions pin sample command words, so a slip in the encoding stops
 * the build instead of changing the interface programs see.
 */
#ifndef _SYS_TTYCOM_H_
#define _SYS_TTYCOM_H_

// Terminal control commands and the window-size record. A command word
// holds its direction (bits 29-31), parameter length (16-28), group (8-15)
// and number (0-7).

#include "sys/types.h"
#include "sys/termios.h"

// The 8 bytes are also the literal length in TIOCGWINSZ and TIOCSWINSZ, so a new field would mean
// changing both commands.
struct winsize {
	uint16_t ws_row;
	uint16_t ws_col;
	uint16_t ws_xpixel;
	uint16_t ws_ypixel;
};
static_assert(sizeof(struct winsize) == 8);

// Direction is named from the kernel's side: OUT returns data to the caller, IN takes data from
// it.
inline constexpr u_long IOC_VOID = 0x20000000;
inline constexpr u_long IOC_OUT = 0x40000000;
inline constexpr u_long IOC_IN = 0x80000000;

// Packs the fields by shifting: TIOCGETA is 0x40000000 | 44 << 16 | 0x74 << 8 | 19 = 0x402c7413.
// The length is cut to 13 bits, at most 8191, while group and num are not masked, so each must fit
// in 8 bits or it spills into the field above.
inline constexpr u_long
_IOC(u_long inout, int group, int num, u_long len)
{
	return inout | ((len & 0x1fff) << 16) | ((u_long)group << 8) | (u_long)num;
}
inline constexpr u_long _IO(int g, int n) { return _IOC(IOC_VOID, g, n, 0); }
inline constexpr u_long _IOR(int g, int n, u_long len) { return _IOC(IOC_OUT, g, n, len); }
inline constexpr u_long _IOW(int g, int n, u_long len) { return _IOC(IOC_IN, g, n, len); }
// The mask drops the direction bits left above the length: 0x80087467 >> 16 is 0x8008, which
// yields 8.
inline constexpr u_long IOCPARM_LEN(u_long cmd) { return (cmd >> 16) & 0x1fff; }

inline constexpr u_long TIOCHPCL = _IO('t', 2);
inline constexpr u_long TIOCEXCL = _IO('t', 13);
inline constexpr u_long TIOCNXCL = _IO('t', 14);
inline constexpr u_long TIOCDRAIN = _IO('t', 94);
inline constexpr u_long TIOCSCTTY = _IO('t', 97);
inline constexpr u_long TIOCSTART = _IO('t', 110);
inline constexpr u_long TIOCSTOP = _IO('t', 111);
inline constexpr u_long TIOCNOTTY = _IO('t', 113);
inline constexpr u_long TIOCCBRK = _IO('t', 122);
inline constexpr u_long TIOCSBRK = _IO('t', 123);
inline constexpr u_long TIOCCDTR = _IO('t', 120);
inline constexpr u_long TIOCSDTR = _IO('t', 121);
inline constexpr u_long TIOCGRANTPT = _IO('t', 71);
inline constexpr u_long TIOCSIG = _IO('t', 95);
inline constexpr u_long FIONSPACE = _IOR('f', 120, 4);
inline constexpr u_long FIONWRITE = _IOR('f', 121, 4);
inline constexpr u_long FIOGETOWN = _IOR('f', 123, 4);
inline constexpr u_long FIONREAD = _IOR('f', 127, 4);
inline constexpr u_long TIOCGETD = _IOR('t', 26, 4);
inline constexpr u_long TIOCGSID = _IOR('t', 99, 4);
inline constexpr u_long TIOCOUTQ = _IOR('t', 115, 4);
inline constexpr u_long TIOCGPGRP = _IOR('t', 119, 4);
// The get command is number 129 and its set partner 128, so one cannot be made from the other by
// swapping direction bits.
inline constexpr u_long TIOCGQSIZE = _IOR('t', 129, 4);
inline constexpr u_long TIOCGWINSZ = _IOR('t', 104, 8);
inline constexpr u_long TIOCGLINED = _IOR('t', 66, 32);
inline constexpr u_long TIOCGETA = _IOR('t', 19, 44);
inline constexpr u_long TIOCGFLAGS = _IOR('t', 93, 4);
inline constexpr u_long TIOCMGET = _IOR('t', 106, 4);
inline constexpr u_long TIOCPTSNAME = _IOR('t', 72, 40);
inline constexpr u_long TIOCPTMGET = _IOR('t', 70, 40);
inline constexpr u_long TIOCSTI = _IOW('t', 114, 1);
inline constexpr u_long FIOSETOWN = _IOW('f', 124, 4);
inline constexpr u_long FIOASYNC = _IOW('f', 125, 4);
inline constexpr u_long FIONBIO = _IOW('f', 126, 4);
inline constexpr u_long TIOCFLUSH = _IOW('t', 16, 4);
inline constexpr u_long TIOCSETD = _IOW('t', 27, 4);
inline constexpr u_long TIOCCONS = _IOW('t', 98, 4);
inline constexpr u_long TIOCSTAT = _IOW('t', 101, 4);
inline constexpr u_long TIOCSPGRP = _IOW('t', 118, 4);
inline constexpr u_long TIOCSQSIZE = _IOW('t', 128, 4);
inline constexpr u_long TIOCSWINSZ = _IOW('t', 103, 8);
inline constexpr u_long TIOCSLINED = _IOW('t', 67, 32);
// The three differ in timing: TIOCSETA applies at once, TIOCSETAW after output drains, and
// TIOCSETAF also discards unread input.
inline constexpr u_long TIOCSETA = _IOW('t', 20, 44);
inline constexpr u_long TIOCSETAW = _IOW('t', 21, 44);
inline constexpr u_long TIOCSETAF = _IOW('t', 22, 44);
inline constexpr u_long TIOCSFLAGS = _IOW('t', 92, 4);
// TIOCMSET replaces the whole set of modem bits, whereas TIOCMBIS and TIOCMBIC raise or drop just
// the bits given.
inline constexpr u_long TIOCMSET = _IOW('t', 109, 4);
inline constexpr u_long TIOCMBIS = _IOW('t', 108, 4);
inline constexpr u_long TIOCMBIC = _IOW('t', 107, 4);
inline constexpr u_long TIOCEXT = _IOW('t', 96, 4);
inline constexpr u_long TIOCPKT = _IOW('t', 112, 4);
inline constexpr u_long TIOCUCNTL = _IOW('t', 102, 4);
inline constexpr u_long TIOCREMOTE = _IOW('t', 105, 4);
static_assert(TIOCGETA == 0x402c7413 && TIOCSETA == 0x802c7414 && TIOCSETAF == 0x802c7416);
static_assert(TIOCSTI == 0x80017472 && TIOCSWINSZ == 0x80087467 && TIOCSLINED == 0x80207443);
static_assert(TIOCSQSIZE == 0x80047480 && TIOCGQSIZE == 0x40047481 && TIOCSCTTY == 0x20007461);
static_assert(TIOCPTMGET == 0x40287446 && TIOCPTSNAME == 0x40287448 && TIOCSIG == 0x2000745f);
static_assert(TIOCMGET == 0x4004746a && TIOCSFLAGS == 0x8004745c && TIOCCONS == 0x80047462);

// The last carrier-assert time of a serial line: seconds and microseconds,
// 12 bytes as programs see it.
struct __attribute__((packed)) dcd_timestamp {
	int64_t	tv_sec;
	int32_t	tv_usec;
};
// Without the packed attribute, 8-byte alignment of tv_sec would pad the record to 16 bytes and
// break agreement with the length 12 in TIOCDCDTIMESTAMP.
static_assert(sizeof(struct dcd_timestamp) == 12);
inline constexpr u_long TIOCDCDTIMESTAMP = _IOR('t', 88, 12);
static_assert(TIOCDCDTIMESTAMP == 0x400c7458);

// Modem bits of the modem commands.
enum : int {
	TIOCM_LE = 0x1,
	TIOCM_DTR = 0x2,
	TIOCM_RTS = 0x4,
	TIOCM_CTS = 0x20,
	TIOCM_CD = 0x40,
	TIOCM_RI = 0x80,
	TIOCM_DSR = 0x100,
};

// Packet-mode status bits.
enum : uint8_t {
	// Zero has no bit to test, so compare for equality; the other values are separate bits and can
	// arrive combined, such as 0x03 for both flushes.
	TIOCPKT_DATA = 0x00,
	TIOCPKT_FLUSHREAD = 0x01,
	TIOCPKT_FLUSHWRITE = 0x02,
	TIOCPKT_STOP = 0x04,
	TIOCPKT_START = 0x08,
	TIOCPKT_NOSTOP = 0x10,
	TIOCPKT_DOSTOP = 0x20,
	TIOCPKT_IOCTL = 0x40,
};

#endif
