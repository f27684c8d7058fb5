// The generic USB device as a program sees it, run as /sbin/init on a board
// whose bus 0 port 1 holds the loopback device (bulk IN 0x81 and OUT 0x02,
// OUT packets come back on IN): descriptors and requests on the control
// node, then data through the endpoint nodes, unbuffered, read ahead and
// written behind. One line per answer (errors as negative numbers).
#include "ugen_prog.h"

// Drives a USB loopback device through its character nodes and prints each answer on the console.
// The main routine sets up the console and the nodes, runs the control-node queries, then the
// endpoint transfers, and last drains the output before the reboot. The endpoint part is one long
// sequence on two descriptors: modes set by one step stay on for later ones, and each step must
// leave the device empty for the next comparison. Both parts share the static buffers, filled with
// a differently based pattern for each transfer compared.
#define GET_CONFIG 0x40045564u
#define SET_CONFIG 0x80045565u
#define GET_ALT 0xc00c5566u
#define COUNT_ALTS 0xc00c5568u
#define DEVICE_DESC 0x40125569u
#define CONFIG_DESC 0xc010556au
#define IFACE_DESC 0xc018556bu
#define EP_DESC 0xc018556cu
#define FULL_DESC 0xc00c556du
// The size of each argument is part of its ioctl number, in the bits from 16 up: here 0x108, or
// 264 bytes, which is two int32_t, 254 bytes of descriptor and 2 of padding. The structs below are
// padded to match, so a changed field breaks the call.
#define STRING_DESC 0xc108556eu
#define REQUEST 0xc018556fu
#define DEVICE_INFO 0x44f45570u
#define SHORT_OK 0x80045571u
#define TIMEOUT 0x80045572u
#define READ_AHEAD 0x80045573u
#define WRITE_BEHIND 0x80045574u
#define READ_AHEAD_OPT 0x80085575u

static uint8_t wbuf[20480], rbuf[20480];
// 1268 is 0x4f4, the size coded in DEVICE_INFO; the kernel copies out that many bytes.
static uint8_t info[1268];

// Reads until n bytes came or a read ends short or fails; the count or
// the error.
static int
read_all(int fd, uint8_t *p, int n)
{
	int got = 0;
	while (got < n) {
		// The first read settles the result, since want starts as all of n: a full read ends the
		// loop and a shorter one breaks out. A comparison therefore sees the whole length only if
		// a single read delivered it.
		const int want = n - got;
		int r = us_read(fd, p + got, want);
		if (r < 0)
			return r;
		got += r;
		if (r < want)
			break;
	}
	return got;
}

static int
request(int fd, uint8_t type, uint8_t req, uint16_t value, uint16_t len, void *data,
    int32_t *actlen)
{
	struct ctl_request r;
	memset(&r, 0, sizeof(r));
	// The eight setup bytes in USB order, low byte first: value 0x0100 becomes 0x00, 0x01. The
	// index, bytes 4 and 5, stays zero from the memset.
	r.request[0] = type;
	r.request[1] = req;
	r.request[2] = (uint8_t)value;
	r.request[3] = (uint8_t)(value >> 8);
	r.request[6] = (uint8_t)len;
	r.request[7] = (uint8_t)(len >> 8);
	r.data = (uint32_t)(uintptr_t)data;
	r.flags = 4;
	int e = us_ioctl(fd, REQUEST, &r);
	if (actlen)
		*actlen = r.actlen;
	return e;
}

static void
control(void)
{
	int c = us_open("/dev/ugen0.00", O_RDWR, 0);
	line("open control", c < 0 ? c : 0);
	// The second, read-only descriptor is kept for the requests near the end that test the open
	// mode.
	int c2 = us_open("/dev/ugen0.00", O_RDONLY, 0);
	line("open control again", c2 < 0 ? c2 : 0);

	uint8_t dd[18];
	int r = us_ioctl(c, DEVICE_DESC, dd);
	out_str("device desc ");
	out_dec(r);
	for (int i = 0; i < 18; i++) {
		out_str(" ");
		out_dec(dd[i]);
	}
	out_nl();

	struct { int32_t index; uint8_t d[9]; uint8_t pad[3]; } cd;
	static const int cfgs[] = {-1, 0, 5};
	for (int i = 0; i < 3; i++) {
		// Cleared each round, so a refused index prints zeros and not the descriptor of the round
		// before.
		memset(&cd, 0, sizeof(cd));
		cd.index = cfgs[i];
		r = us_ioctl(c, CONFIG_DESC, &cd);
		out_str("config desc ");
		out_dec(cfgs[i]);
		out_str(" ");
		out_dec(r);
		out_str(" total ");
		out_dec(cd.d[2] | cd.d[3] << 8);
		out_str(" ifaces ");
		out_dec(cd.d[4]);
		out_str(" value ");
		out_dec(cd.d[5]);
		out_nl();
	}

	struct { int32_t cfg, iface, alt; uint8_t d[9]; uint8_t pad[3]; } id;
	memset(&id, 0, sizeof(id));
	id.cfg = -1;
	id.alt = -1;
	r = us_ioctl(c, IFACE_DESC, &id);
	out_str("iface desc ");
	out_dec(r);
	out_str(" endpoints ");
	out_dec(id.d[4]);
	out_str(" class ");
	out_dec(id.d[5]);
	out_nl();
	id.iface = 1;
	line("iface desc 1", us_ioctl(c, IFACE_DESC, &id));

	for (int e = 0; e < 3; e++) {
		struct { int32_t cfg, iface, alt, ep; uint8_t d[7]; uint8_t pad; } ed;
		memset(&ed, 0, sizeof(ed));
		// Endpoint 1 is looked up by explicit configuration and setting 0, the others with -1 for
		// both. The index counts from 0, so with two endpoints index 2 is one past the last.
		ed.cfg = e == 1 ? 0 : -1;
		ed.alt = e == 1 ? 0 : -1;
		ed.ep = e;
		r = us_ioctl(c, EP_DESC, &ed);
		out_str("ep desc ");
		out_dec(e);
		out_str(" ");
		out_dec(r);
		out_str(" addr ");
		out_dec(ed.d[2]);
		out_str(" type ");
		out_dec(ed.d[3]);
		out_str(" mps ");
		out_dec(ed.d[4] | ed.d[5] << 8);
		out_nl();
	}

	static uint8_t full[64];
	static const uint32_t sizes[] = {64, 12};
	for (int i = 0; i < 2; i++) {
		// The fill shows how far the kernel wrote: with size 12, bytes from the 13th on should
		// still print as 238. One interface with two endpoints takes 9 + 9 + 7 + 7 = 32 bytes, so
		// the 33rd byte printed is a guard.
		memset(full, 0xee, sizeof(full));
		struct { int32_t cfg; uint32_t size, data; } fd = {-1, sizes[i],
		    (uint32_t)(uintptr_t)full};
		r = us_ioctl(c, FULL_DESC, &fd);
		out_str("full desc ");
		out_dec((int)sizes[i]);
		out_str(" ");
		out_dec(r);
		out_str(" :");
		for (int k = 0; k < 33; k++) {
			out_str(" ");
			out_dec(full[k]);
		}
		out_nl();
	}

	static struct { int32_t index, lang; uint8_t d[254]; uint8_t pad[2]; } sd;
	memset(&sd, 0, sizeof(sd));
	sd.index = 2;
	sd.lang = 0x0409;
	r = us_ioctl(c, STRING_DESC, &sd);
	out_str("string 2 ");
	out_dec(r);
	out_str(" len ");
	out_dec(sd.d[0]);
	out_str(" ");
	// Byte 0 counts the two-byte header too, and the text is UTF-16 with the low byte first, of
	// which only the low bytes are printed. A length of 10 gives k = 2, 4, 6, 8, four characters;
	// even 255 stops at k = 252, inside the array.
	for (int k = 2; k + 1 < sd.d[0]; k += 2) {
		char ch[2] = {(char)sd.d[k], 0};
		out_str(ch);
	}
	out_nl();
	sd.index = 9;
	line("string 9", us_ioctl(c, STRING_DESC, &sd));

	int32_t v = -1;
	r = us_ioctl(c, GET_CONFIG, &v);
	out_str("get config ");
	out_dec(r);
	out_str(" ");
	out_dec(v);
	out_nl();
	struct { int32_t cfg, iface, alt; } ai = {-1, 0, -1};
	r = us_ioctl(c, COUNT_ALTS, &ai);
	out_str("count alts ");
	out_dec(r);
	out_str(" ");
	out_dec(ai.alt);
	out_nl();
	ai.iface = 3;
	line("count alts 3", us_ioctl(c, COUNT_ALTS, &ai));
	ai.iface = 0;
	ai.alt = -1;
	r = us_ioctl(c, GET_ALT, &ai);
	out_str("get alt ");
	out_dec(r);
	out_str(" ");
	out_dec(ai.alt);
	out_nl();

	// Cleared first, so that the strings read at fixed offsets below are empty if the call fails.
	memset(info, 0, sizeof(info));
	r = us_ioctl(c, DEVICE_INFO, info);
	out_str("device info ");
	out_dec(r);
	out_str(" ");
	out_str((const char *)info + 392);
	out_str(" / ");
	out_str((const char *)info + 8);
	out_str(" addr ");
	out_dec(info[1]);
	out_str(" config ");
	out_dec(info[1177]);
	out_str(" driver ");
	out_str((const char *)info + 1188);
	out_nl();

	static uint8_t desc[64];
	int32_t actlen = -1;
	// A standard GET_DESCRIPTOR for the device, asking 64 bytes of an 18-byte descriptor, so
	// actlen has to tell the real length.
	r = request(c, 0x80, 6, 0x0100, 64, desc, &actlen);
	out_str("request device ");
	out_dec(r);
	out_str(" actlen ");
	out_dec(actlen);
	out_str(" ");
	out_dec(desc[0]);
	out_str(" ");
	out_dec(desc[1]);
	out_nl();
	// SET_ADDRESS, SET_CONFIGURATION and SET_INTERFACE would change state that the kernel's USB
	// stack keeps for itself.
	line("request set address", request(c, 0x00, 5, 9, 0, 0, 0));
	line("request set config", request(c, 0x00, 9, 1, 0, 0, 0));
	line("request set interface", request(c, 0x01, 11, 0, 0, 0, 0));
	line("request 32768", request(c, 0x80, 6, 0x0100, 32768, desc, 0));
	line("request read-only", request(c2, 0x80, 6, 0x0100, 18, desc, 0));
	v = 1;
	line("set config read-only", us_ioctl(c2, SET_CONFIG, &v));
	line("short ok on control", us_ioctl(c, SHORT_OK, &v));
	line("fionbio on control", us_ioctl(c, FIONBIO, &v));
	line("poll control", poll_one(c, POLLIN | POLLOUT, 0));
	line("read control", us_read(c, rbuf, 1));
	line("close control again", us_close(c2));
}

static void
data(void)
{
	int c = us_open("/dev/ugen0.00", O_RDWR, 0);
	line("open ep 3", us_open("/dev/ugen0.03", O_RDONLY, 0));
	line("open ep 1 for writing", us_open("/dev/ugen0.01", O_WRONLY, 0));
	int in = us_open("/dev/ugen0.01", O_RDONLY, 0);
	line("open ep 1", in < 0 ? in : 0);
	line("open ep 1 again", us_open("/dev/ugen0.01", O_RDONLY, 0));
	int out = us_open("/dev/ugen0.02", O_WRONLY, 0);
	line("open ep 2", out < 0 ? out : 0);
	int32_t v = 1;
	// Asked again at the end with both endpoints closed, so the two answers can be compared.
	line("set config while open", us_ioctl(c, SET_CONFIG, &v));
	line("poll ep 1", poll_one(in, POLLIN, 0));
	line("poll ep 2", poll_one(out, POLLOUT, 0));
	kevent_line("bulk in", in, 0);
	kevent_line("bulk out", out, 1);
	kevent_line("write on bulk in", in, 1);

	// Unbuffered: 1024-byte transfers each way.
	fill(wbuf, 3000, 0);
	// Nothing reads until the write returns, so the device has to hold all 3000 bytes, sent as
	// 1024 + 1024 + 952.
	line("write 3000", us_write(out, wbuf, 3000));
	int got = read_all(in, rbuf, 3000);
	compare("loopback", got, rbuf, wbuf);

	// A short packet: an error without the short-transfer flag, the data
	// with it.
	fill(wbuf, 50, 1);
	line("write 50", us_write(out, wbuf, 50));
	line("read 100 of 50", us_read(in, rbuf, 100));
	// The failed read has already taken the packet from the device, so a new one is needed. The
	// flag set next stays on for all later reads of this descriptor.
	line("write 50 again", us_write(out, wbuf, 50));
	line("short ok", us_ioctl(in, SHORT_OK, &v));
	got = us_read(in, rbuf, 100);
	compare("read 100 short ok", got, rbuf, wbuf);

	// The device is empty here and a plain read would sleep for good. Zero afterwards takes the
	// limit off again, as later reads may have to wait.
	v = 100;
	line("timeout 100", us_ioctl(in, TIMEOUT, &v));
	line("read nothing", us_read(in, rbuf, 10));
	v = 0;
	us_ioctl(in, TIMEOUT, &v);

	struct { uint32_t buf, req; } opt = {16384, 32768};
	line("read-ahead opt 16384 32768", us_ioctl(in, READ_AHEAD_OPT, &opt));
	// The read-ahead test below counts on a ring of 16384 bytes, so this try and the 2 MiB one
	// must leave that size in force.
	opt.buf = 0;
	line("read-ahead opt 0", us_ioctl(in, READ_AHEAD_OPT, &opt));
	opt.buf = 2 << 20;
	opt.req = 1024;
	line("read-ahead opt 2 MiB", us_ioctl(in, READ_AHEAD_OPT, &opt));
	line("read-ahead on ep 2", us_ioctl(out, READ_AHEAD, &v));

	// Read ahead: 16384 bytes of 20480 are taken into the ring, then the
	// device is left alone; with the ring dropped the rest is still there.
	fill(wbuf, 20480, 2);
	for (int off = 0; off < 20480; off += 4096)
		us_write(out, wbuf + off, 4096);
	v = 1;
	line("read-ahead on", us_ioctl(in, READ_AHEAD, &v));
	// Time for the ring to fill. The comparison at offset 16384 depends on it: had only 8192 bytes
	// been taken before the ring was dropped, the next read would start at 8192.
	sleep_ms(500);
	line("poll read-ahead", poll_one(in, POLLIN, 1000));
	kevent_line("read-ahead", in, 0);
	v = 0;
	line("read-ahead off", us_ioctl(in, READ_AHEAD, &v));
	// 20480 - 16384 = 4096 bytes are left, and reading them all empties the device for the next
	// part.
	got = read_all(in, rbuf, 4096);
	compare("after the ring", got, rbuf, wbuf + 16384);

	// Through the ring: all of it, byte for byte, short packets included.
	v = 1;
	line("read-ahead on again", us_ioctl(in, READ_AHEAD, &v));
	line("non-blocking", us_ioctl(in, FIONBIO, &v));
	line("read-ahead empty", us_read(in, rbuf, 10));
	// Back to blocking, or the read of the 5000 bytes could fail before they have arrived.
	v = 0;
	us_ioctl(in, FIONBIO, &v);
	fill(wbuf, 5000, 3);
	line("write 5000", us_write(out, wbuf, 5000));
	got = read_all(in, rbuf, 5000);
	compare("through the ring", got, rbuf, wbuf);
	v = 0;
	us_ioctl(in, READ_AHEAD, &v);

	// Write behind: the write returns at once, the device gets it all.
	v = 1;
	line("write-behind on", us_ioctl(out, WRITE_BEHIND, &v));
	kevent_line("write-behind", out, 1);
	fill(wbuf, 12000, 4);
	line("write 12000 behind", us_write(out, wbuf, 12000));
	got = read_all(in, rbuf, 12000);
	compare("written behind", got, rbuf, wbuf);
	// Turned off only after the data has been read back, when nothing should be left waiting to be
	// sent.
	v = 0;
	line("write-behind off", us_ioctl(out, WRITE_BEHIND, &v));

	line("close ep 1", us_close(in));
	line("close ep 2", us_close(out));
	v = 1;
	line("set config", us_ioctl(c, SET_CONFIG, &v));
	us_close(c);
}

int
main(void)
{
	// Descriptor 0 comes back only if none was open, as for a first process; output and errors
	// then share the console.
	if (us_open("/dev/console", 2, 0) == 0) {
		us_dup2(0, 1);
		us_dup2(0, 2);
	}
	static const uint32_t noargs[32];
	// Has to come before the nodes are made, since they go on this file system.
	us_mount("ffs", "/", 0x10000, noargs, 0);
	static const struct {
		const char *path;
		uint32_t minor;
	} nodes[] = {{"/dev/ugen0.00", 0}, {"/dev/ugen0.01", 1}, {"/dev/ugen0.02", 2},
	    {"/dev/ugen0.03", 3}, {"/dev/ugen1.00", 16}};
	// The minor number is the unit times 16 plus the endpoint: /dev/ugen0.02 is 2 and
	// /dev/ugen1.00 is 16. A failure is printed by its index in the table and the run goes on.
	for (unsigned i = 0; i < sizeof(nodes) / sizeof(nodes[0]); i++)
		if (us_mknod(nodes[i].path, 0020666, 72 << 8 | nodes[i].minor, 0) != 0)
			line("mknod failed", (int)i);
	// The node exists, so the answer comes from the driver, which has no second device.
	line("open unit 1", us_open("/dev/ugen1.00", O_RDONLY, 0));
	control();
	data();
	out_str("ugen: done\n");
	// Flush the program's own buffer, then wait for the terminal to send it; a reboot before
	// either could cut off the last lines.
	out_flush();
	us_ioctl(1, TIOCDRAIN, 0);
	us_reboot(8, 0);
	return 1;
}
