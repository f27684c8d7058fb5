// The medium changer on a software adapter whose one target is a changer
// model: its element address and capabilities pages, element status with
// volume tags (shorter than asked when told), the movement commands, tags
// set, and a unit attention when its door is opened.

#include "tests/kern/disk/disk_env.h"
#include "tests/runner/ktest.h"
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/device.h"
#include "sys/conf.h"
#include "sys/kmem.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "sys/select.h"
#include "sys/stat.h"
#include "sys/chio.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/scsiconf.h"
#include "dev/scsipi/chvar.h"
#include "tests/dev/scsipi/tscsi_env.h"

// Runs the changer driver's attachment, device switch entries and event paths against a changer
// held in memory. attach() makes changer_command the adapter's command handler, so a request goes
// from ioctl() through the driver to changer_command, which answers from chg and logs the command
// in cmds. A test shapes chg first, then attaches, opens, sends requests and checks both the
// result and the bytes that reached the model. All of this state is global and outlives a test, so
// changer_reset() must come before attach(), and an opened unit must be closed because a second
// open gets EBUSY.
extern struct cfattach ch_ca;
extern const struct cdevsw ch_cdevsw;

namespace {

struct device self;
// Raw storage that tscsi_attach() receives with its size and sc() reads as a struct ch_softc,
// hence the alignment. Successive attachments reuse it.
alignas(8) uint8_t softc[1024];
device_t units[1] = {&self};

// Waits cost no time here: they are added up.
uint64_t waited_us;
// attach() zeroes the sum and installs this as ch_settle_delay, so waited_us covers one
// attachment: a wait of 75 seconds shows as 75000000.
void settle(unsigned int us) { waited_us += us; }

// ---- the changer model ----

constexpr int NTYPES = 4;
// SMC element type codes by our type index.
const uint8_t smc_type[NTYPES] = {1, 2, 3, 4};

struct element {
	uint8_t status;		// descriptor byte 2
	// 32 characters and a terminating NUL, which read_element_status needs because it takes the
	// length with strlen.
	char tag[33];
	uint16_t serial;
	int source;		// element address, -1 none
	uint8_t id;		// a drive's SCSI id (target valid), 0xff none
};

// The arrays are indexed by type: 0 pickers, 1 slots, 2 portals, 3 drives. A count must not exceed
// 16, the length of a row of el, since element_at bounds the unit by the count alone.
struct changer {
	int firsts[NTYPES], counts[NTYPES];
	// One mask per source type, with a bit per destination type. 0x0f allows all four; clearing
	// bit 3 of move[1] forbids moves from a slot to a drive.
	uint8_t move[NTYPES], exchange[NTYPES];
	struct element el[NTYPES][16];
	int vendor_len;			// vendor bytes after each descriptor
	int report_max;			// at most this many descriptors; 0 all
	// Used with report_max to make partial replies: a request for 5 elements from 0x1005 with a
	// skip of 1 and a maximum of 2 reports 0x1006 and 0x1007.
	int report_skip;		// the reply starts this many elements late
	bool attention;			// a unit attention 0x28/0x00 owed
	bool no_pages;			// MODE SENSE refused
	bool raw_pages;			// answer page[] instead, page_len[] long
	uint8_t page[2][24];		// the element address and capabilities pages
	int page_len[2];
	uint8_t cdb[12];		// the last movement or tag command
	uint8_t out[64];		// and its data out
	int outlen;
	int res;			// READ ELEMENT STATUS commands
	int init_timeout;		// INITIALIZE ELEMENT STATUS's time-out
} chg;

// Stores the low n bytes of v with the highest first, as SCSI fields are laid out: put(p, 0x1003,
// 2) writes 0x10, 0x03. Higher bits are dropped.
void
put(uint8_t *p, uint32_t v, int n)
{
	for (int i = 0; i < n; i++)
		p[i] = (uint8_t)(v >> (8 * (n - 1 - i)));
}

// The inverse of put(), for fields of up to 4 bytes.
uint32_t
be(const uint8_t *p, int n)
{
	uint32_t v = 0;
	for (int i = 0; i < n; i++)
		v = v << 8 | p[i];
	return v;
}

void
changer_reset(void)
{
	memset(&chg, 0, sizeof(chg));
	// The address ranges must not overlap, because element_at returns the first type that matches.
	// With these counts they are 0x0001, 0x1000-0x1009, 0x0010 and 0x0100-0x0101, 14 elements in
	// all.
	const int firsts[NTYPES] = {0x0001, 0x1000, 0x0010, 0x0100};
	const int counts[NTYPES] = {1, 10, 1, 2};
	for (int t = 0; t < NTYPES; t++) {
		chg.firsts[t] = firsts[t];
		chg.counts[t] = counts[t];
		chg.move[t] = 0x0f;
		chg.exchange[t] = 0x0f;
		for (int u = 0; u < 16; u++) {
			// The memset left zeros, but 0 would count as a source address and as a SCSI id, so
			// both need their own "none" value.
			chg.el[t][u].source = -1;
			chg.el[t][u].id = 0xff;
		}
	}
}

// The element at address a: its type, or -1.
int
element_at(int a, int *unit)
{
	// 0x1003 gives type 1 and unit 3. 0x100a lies past the ten slots and gives -1, with *unit left
	// alone.
	for (int t = 0; t < NTYPES; t++)
		if (a >= chg.firsts[t] && a < chg.firsts[t] + chg.counts[t]) {
			*unit = a - chg.firsts[t];
			return t;
		}
	return -1;
}

// READ ELEMENT STATUS: the elements of one type from the first address,
// cut to the allocation length.
int
read_element_status(const uint8_t *cdb, uint8_t *buf, int alloc)
{
	// This bit of the command asks for volume tags, which makes each descriptor 36 bytes longer.
	bool voltag = (cdb[1] & 0x10) != 0;
	int first = (int)be(&cdb[2], 2), count = (int)be(&cdb[4], 2);
	int unit;
	// The type follows from the starting address, not from the type code in the command. An
	// address outside the layout gives -1 and a reply of headers only, with a count of zero.
	int type = element_at(first, &unit);
	static uint8_t r[4096];
	memset(r, 0, sizeof(r));
	// Twelve fixed bytes, the optional tag, four more bytes and the vendor bytes: 52 with tags, 55
	// with tags and three vendor bytes.
	int dlen = 12 + (voltag ? 36 : 0) + 4 + chg.vendor_len;
	int n = 0;
	int start = first + chg.report_skip;
	for (int a = start; type >= 0 && a < first + count; a++) {
		int u;
		// Stops at the end of the type's range, so one reply holds a single type, or once
		// report_max descriptors are written.
		if (element_at(a, &u) != type || (chg.report_max != 0 && n == chg.report_max))
			break;
		const struct element *e = &chg.el[type][u];
		// Descriptors start at 16, after the 8-byte status header and the 8-byte page header.
		uint8_t *d = r + 16 + n * dlen;
		put(&d[0], (uint32_t)a, 2);
		d[2] = e->status;
		if (e->id != 0xff) {
			// Marks both the target id and the logical unit as valid; the unit number in the low
			// bits stays 0.
			d[6] = 0x20 | 0x10;
			d[7] = e->id;
		}
		if (e->source >= 0) {
			// The valid bit for the source address in the next two bytes. Without it the driver
			// has no origin to report.
			d[9] = 0x80;
			put(&d[10], (uint32_t)e->source, 2);
		}
		if (voltag) {
			// The tag field is padded with blanks and has no NUL. The serial number sits at offset
			// 34 of the 36 tag bytes.
			memset(&d[12], ' ', 32);
			memcpy(&d[12], e->tag, strlen(e->tag));
			put(&d[12 + 34], e->serial, 2);
		}
		// Vendor bytes close the descriptor and count up from 0xa0, so a copy taken from the wrong
		// offset shows.
		for (int v = 0; v < chg.vendor_len; v++)
			d[dlen - chg.vendor_len + v] = (uint8_t)(0xa0 + v);
		n++;
	}
	put(&r[0], (uint32_t)(n > 0 ? start : first), 2);
	put(&r[2], (uint32_t)n, 2);
	int total = 16 + n * dlen;
	// The byte count leaves out the 8-byte header it stands in: five descriptors of 52 bytes make
	// a total of 276 and a field of 268.
	put(&r[5], (uint32_t)(total - 8), 3);
	r[8] = type >= 0 ? smc_type[type] : 0;
	r[9] = voltag ? 0x80 : 0;
	put(&r[10], (uint32_t)dlen, 2);
	put(&r[13], (uint32_t)(n * dlen), 3);
	// Only the copy is cut. The headers still state the full count and size, so a reader with a
	// small buffer can learn how much there is.
	int m = total < alloc ? total : alloc;
	memcpy(buf, r, (size_t)m);
	return m;
}

// Builds a 4-byte mode header followed by one 20-byte page, or hands out the raw test bytes.
// Returns the length copied, or -1 for a page other than 0x1d and 0x1f.
int
mode_sense(const uint8_t *cdb, uint8_t *buf, int alloc)
{
	uint8_t p[24];
	memset(p, 0, sizeof(p));
	// The mode data length does not count its own byte: 24 bytes in all, so 23.
	p[0] = 23;
	if (chg.raw_pages) {
		int w = (cdb[2] & 0x3f) == 0x1d ? 0 : 1;
		// page_len may be less than the driver asked for, which is how a short transfer is played.
		int m = alloc < chg.page_len[w] ? alloc : chg.page_len[w];
		memcpy(buf, chg.page[w], (size_t)m);
		return m;
	}
	if ((cdb[2] & 0x3f) == 0x1d) {
		p[4] = 0x1d;
		p[5] = 0x12;
		for (int t = 0; t < NTYPES; t++) {
			// Each type takes four bytes, first address and then count. For slots (t = 1) these
			// are bytes 10-11 and 12-13 of the reply.
			put(&p[4 + 2 + 4 * t], (uint32_t)chg.firsts[t], 2);
			put(&p[4 + 4 + 4 * t], (uint32_t)chg.counts[t], 2);
		}
	} else if ((cdb[2] & 0x3f) == 0x1f) {
		p[4] = 0x1f;
		p[5] = 0x12;
		for (int t = 0; t < NTYPES; t++) {
			// The move masks land in bytes 8-11 of the reply and the exchange masks in bytes
			// 16-19, one byte per source type.
			p[4 + 4 + t] = chg.move[t];
			p[4 + 12 + t] = chg.exchange[t];
		}
	} else {
		return -1;
	}
	int m = alloc < 24 ? alloc : 24;
	memcpy(buf, p, (size_t)m);
	return m;
}

// The changer's answer: data-in length, or -1 for a CHECK CONDITION.
// Every command the driver sent, as the adapter saw it.
struct {
	uint8_t cdb[12];
	int cdblen, buflen, tries, time_ms, ctl;
} cmds[64];
// changer_reset() leaves this alone, so a test that reads cmds must zero it before attach(). Once
// 64 entries are taken, further commands are answered but not logged.
int ncmds;

// Stands in for the target: logs the command, then acts on its opcode. Before most -1 returns it
// sets tscsi_key and tscsi_asc, the sense data that goes with the CHECK CONDITION.
int
changer_command(struct scsipi_xfer *xs)
{
	const uint8_t *cdb = xs->xs_cdb;
	uint8_t *buf = xs->xs_databuf;
	int len = xs->xs_buflen;
	if (ncmds < 64) {
		auto &r = cmds[ncmds++];
		memcpy(r.cdb, cdb, (size_t)(xs->xs_cdblen < 12 ? xs->xs_cdblen : 12));
		r.cdblen = xs->xs_cdblen;
		r.buflen = len;
		r.tries = xs->xs_tries_left;
		r.time_ms = xs->xs_time_ms;
		r.ctl = xs->xs_ctl & (XS_CTL_IN | XS_CTL_OUT);
	}
	switch (cdb[0]) {
	case 0x00:
		// The attention is reported once and cleared before returning. Only TEST UNIT READY
		// delivers it; other commands leave it pending.
		if (chg.attention) {
			chg.attention = false;
			tscsi_key = 6;
			tscsi_asc = 0x28;
			return -1;
		}
		return 0;
	case 0x1a:
		if (chg.no_pages) {
			// Key 5 with code 0x24 is an illegal request with an invalid field in the command.
			tscsi_key = 5;
			tscsi_asc = 0x24;
			return -1;
		}
		return mode_sense(cdb, buf, len);
	case 0xb8:
		chg.res++;
		return read_element_status(cdb, buf, len);
	case 0x07:
		// Saved before joining the common case, since this command's limit depends on the number
		// of elements.
		chg.init_timeout = xs->xs_time_ms;
		[[fallthrough]];
	case 0xa5:
	case 0xa6:
	case 0x2b:
	case 0xb6:
		memcpy(chg.cdb, cdb, (size_t)(xs->xs_cdblen < 12 ? xs->xs_cdblen : 12));
		// The model keeps at most 64 bytes of data out, enough for the 36-byte volume tag list.
		chg.outlen = len < 64 ? len : 64;
		if (len > 0)
			memcpy(chg.out, buf, (size_t)chg.outlen);
		return 0;
	default:
		tscsi_key = 5;
		tscsi_asc = 0x20;
		return -1;
	}
}

const dev_t DEV = makedev(13, 0);

// The changer at target 0 attached as ch0 with an inquiry of vendor,
// product and revision; the console's lines from its attachment.
struct scsipi_periph *periph;

// The handler and the delay hook must be in place before tscsi_attach(), because attaching already
// sends commands and may wait. The strings are padded with blanks to the INQUIRY field widths of
// 8, 16 and 4. Returns the console text for the caller to search.
const char *
attach(const char *vendor, const char *product, const char *revision)
{
	uint8_t inq[74];
	memset(inq, 0, sizeof(inq));
	// Device type 8 is a medium changer, and 0x80 in the next byte marks removable media.
	inq[0] = 8;
	inq[1] = 0x80;
	tscsi_command = changer_command;
	periph = tscsi_periph();
	waited_us = 0;
	ch_settle_delay = settle;
	int prio;
	const char *out = tscsi_attach(&ch_ca, &self, softc, sizeof(softc), "ch0", inq, vendor,
	    product, revision, &prio);
	KASSERT(prio > 0);
	return out;
}

struct ch_softc *
sc(void)
{
	return (struct ch_softc *)softc;
}

// FKIOCTL marks a call from inside the kernel, which is why requests here can carry the addresses
// of the test's own buffers. Pass FREAD alone to act as a read-only descriptor.
int
ioctl(u_long cmd, void *arg, int flag = FREAD | FWRITE)
{
	return ch_cdevsw.d_ioctl(DEV, cmd, arg, flag | FKIOCTL, curlwp);
}

// Reads len bytes through the device switch into ev. The uio names the address space of proc0, as
// ev is kernel memory. Returns the driver's error.
int
read_events(int len, uint32_t *ev)
{
	struct iovec iov = {ev, (size_t)len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = len;
	uio.uio_rw = UIO_READ;
	uio.uio_vmspace = proc0.p_vmspace;
	return ch_cdevsw.d_read(DEV, &uio, 0);
}

}  // namespace

// The table holds one unit, so minor 0 of DEV is the changer that attach() sets up.
struct cfdriver ch_cd = {{nullptr, nullptr}, {nullptr}, units, "ch", DV_DULL, 1, nullptr};


KTEST(ch, the_attach_line_counts_the_pages_elements_with_plurals)
{
	static const struct {
		int slots, drives, pickers, portals;
		const char *line;
	} cases[] = {
		{10, 2, 1, 1, "ch0: 10 slots, 2 drives, 1 picker, 1 portal\n"},
		{1, 1, 2, 0, "ch0: 1 slot, 1 drive, 2 pickers, 0 portals\n"},
	};
	for (const auto &c : cases) {
		changer_reset();
		// The model's order differs from the printed one: pickers, slots, portals, drives.
		chg.counts[0] = c.pickers;
		chg.counts[1] = c.slots;
		chg.counts[2] = c.portals;
		chg.counts[3] = c.drives;
		const char *out = attach("ZORVEX  ", "LIBRARY         ", "1.0 ");
		KT_EXPECT(strstr(out, c.line) != nullptr);
		KT_EXPECT_EQ(waited_us, 0u);
		// The current picker is kept as an element address, not a unit number: picker 0 is 0x0001.
		KT_EXPECT_EQ(sc()->sc_picker, 0x0001);
	}
	changer_reset();
	// With MODE SENSE refused the driver has no layout to print, yet the attachment itself must
	// still succeed.
	chg.no_pages = true;
	const char *out = attach("ZORVEX  ", "LIBRARY         ", "1.0 ");
	KT_EXPECT(strstr(out, "ch0: offline\n") != nullptr);
}

KTEST(ch, the_spectra_9000_rev_0200_settles_75_seconds_first)
{
	changer_reset();
	const char *out = attach("SPECTRA ", "9000            ", "0200");
	KT_EXPECT(strstr(out, "ch0: waiting 75 seconds for changer to settle...\n") != nullptr);
	KT_EXPECT(strstr(out, "ch0: 10 slots") != nullptr);
	KT_EXPECT_EQ(waited_us, 75000000u);
	// The same product at another revision must not wait, so the match has to include the
	// revision.
	changer_reset();
	(void)attach("SPECTRA ", "9000            ", "0201");
	KT_EXPECT_EQ(waited_us, 0u);
}

KTEST(ch, events_read_as_one_word_poll_and_kqueue_after_a_door_unit_attention)
{
	changer_reset();
	(void)attach("ZORVEX  ", "LIBRARY         ", "1.0 ");
	KT_ASSERT_EQ(ch_cdevsw.d_open(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(ch_cdevsw.d_open(DEV, FREAD | FWRITE, S_IFCHR, curlwp), EBUSY);
	uint32_t ev[2] = {0xdead, 0xdead};
	// An event is one 4-byte word. A read of 8 must fail at once, although no event is pending.
	KT_EXPECT_EQ(read_events(8, ev), EINVAL);

	// Nothing pending: writable only.
	KT_EXPECT_EQ(ch_cdevsw.d_poll(DEV, POLLIN | POLLOUT, curlwp), POLLOUT);
	struct knote kn;
	memset(&kn, 0, sizeof(kn));
	kn.kn_filter = EVFILT_READ;
	KT_ASSERT_EQ(ch_cdevsw.d_kqfilter(DEV, &kn), 0);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 0);
	// kn lives on the stack and is attached again below, so it has to leave the driver's list
	// first.
	kn.kn_fop->f_detach(&kn);
	struct knote other;
	memset(&other, 0, sizeof(other));
	other.kn_filter = EVFILT_SIGNAL;
	KT_EXPECT_EQ(ch_cdevsw.d_kqfilter(DEV, &other), EINVAL);

	// The door: the next command meets the unit attention.
	chg.attention = true;
	(void)scsipi_test_unit_ready(periph, XS_CTL_QUIET);
	KT_EXPECT_EQ(sc()->sc_events, CHEV_ELEMENT_STATUS_CHANGED);
	// After the door was opened the element status can no longer be relied on, so the flag must be
	// off until CH_INIT_STATUS sets it again.
	KT_EXPECT_EQ(periph->periph_state & PSTATE_MEDIA_IN, 0);
	KT_EXPECT_EQ(ch_cdevsw.d_poll(DEV, POLLIN | POLLRDNORM | POLLOUT, curlwp),
	    POLLIN | POLLRDNORM | POLLOUT);
	KT_ASSERT_EQ(ch_cdevsw.d_kqfilter(DEV, &kn), 0);
	KT_EXPECT_EQ(kn.kn_fop->f_event(&kn, 0), 1);
	// kn_data is the number of bytes ready, the size of one event word.
	KT_EXPECT_EQ(kn.kn_data, 4);
	kn.kn_fop->f_detach(&kn);
	KT_EXPECT_EQ(read_events(4, ev), 0);
	KT_EXPECT_EQ(ev[0], CHEV_ELEMENT_STATUS_CHANGED);
	// The read takes the pending events, so they are reported once.
	KT_EXPECT_EQ(sc()->sc_events, 0u);

	// An attention the command was told to expect is no event.
	chg.attention = true;
	(void)scsipi_test_unit_ready(periph, XS_CTL_QUIET | XS_CTL_OK_MEDIACHG);
	KT_EXPECT_EQ(sc()->sc_events, 0u);
	KT_EXPECT_EQ(ch_cdevsw.d_close(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

KTEST(ch, movement_commands_check_elements_masks_and_the_descriptor_mode)
{
	changer_reset();
	// The masks must be set before attach(), so that the pages the driver reads carry them. Here
	// 0x0f without bit 3 leaves 0x07.
	chg.move[1] = 0x0f & ~(1 << 3);		// no slot-to-drive moves
	chg.exchange[1] = 1 << 1;		// slots exchange with slots only
	(void)attach("ZORVEX  ", "LIBRARY         ", "1.0 ");
	KT_ASSERT_EQ(ch_cdevsw.d_open(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	// Columns are source type and unit, destination type and unit, flags. A type outside 0-3 gives
	// EINVAL; a unit past the count, such as slot 10 of ten or drive 2 of two, gives ENODEV.
	static const struct {
		int ft, fu, tt, tu, flags;
		int error;
	} moves[] = {
		{1, 3, 3, 0, 0, ENODEV},	// forbidden by the page
		{1, 3, 2, 0, 1, 0},
		{4, 0, 1, 0, 0, EINVAL},
		{1, 10, 1, 0, 0, ENODEV},
		{1, 0, 3, 2, 0, ENODEV},
		{-1, 0, 1, 0, 0, EINVAL},
	};
	for (const auto &m : moves) {
		memset(chg.cdb, 0, sizeof(chg.cdb));
		struct ch_move_req r = {m.ft, m.fu, m.tt, m.tu, m.flags};
		KT_EXPECT_EQ(ioctl(CH_MOVE_MEDIUM, &r), m.error);
		if (m.error == 0) {
			KT_EXPECT_EQ(chg.cdb[0], 0xa5);
			// The command names the current picker, then slot 3 at 0x1000 + 3 and portal 0 at
			// 0x0010. The flag of 1 arrives as the invert bit in byte 10.
			KT_EXPECT_EQ(be(&chg.cdb[2], 2), 0x0001u);
			KT_EXPECT_EQ(be(&chg.cdb[4], 2), 0x1003u);
			KT_EXPECT_EQ(be(&chg.cdb[6], 2), 0x0010u);
			KT_EXPECT_EQ(chg.cdb[10], 0x01);
		}
	}
	// Slot 2 goes to slot 4 and the medium found there to slot 5. CE_INVERT2 concerns the second
	// move alone, hence 0x02 in byte 10.
	struct ch_exchange_req x = {1, 2, 1, 4, 1, 5, CE_INVERT2};
	KT_EXPECT_EQ(ioctl(CH_EXCHANGE_MEDIUM, &x), 0);
	KT_EXPECT_EQ(chg.cdb[0], 0xa6);
	KT_EXPECT_EQ(be(&chg.cdb[4], 2), 0x1002u);
	KT_EXPECT_EQ(be(&chg.cdb[6], 2), 0x1004u);
	KT_EXPECT_EQ(be(&chg.cdb[8], 2), 0x1005u);
	KT_EXPECT_EQ(chg.cdb[10], 0x02);
	// A drive as second destination is refused: exchange[1] is 0x02, which allows slots only.
	x.ce_sdsttype = 3;
	x.ce_sdstunit = 0;
	KT_EXPECT_EQ(ioctl(CH_EXCHANGE_MEDIUM, &x), ENODEV);
	struct ch_position_req pos = {3, 1, CP_INVERT};
	KT_EXPECT_EQ(ioctl(CH_POSITION, &pos), 0);
	KT_EXPECT_EQ(chg.cdb[0], 0x2b);
	KT_EXPECT_EQ(be(&chg.cdb[4], 2), 0x0101u);
	KT_EXPECT_EQ(chg.cdb[8], 0x01);

	// The model has a single picker, so unit 1 is already out of range.
	int32_t picker = 1;
	KT_EXPECT_EQ(ioctl(CH_SET_PICKER, &picker), EINVAL);
	picker = 0;
	KT_EXPECT_EQ(ioctl(CH_SET_PICKER, &picker), 0);
	// An impossible value, so that reading back 0 proves the query wrote it.
	picker = -1;
	KT_EXPECT_EQ(ioctl(CH_GET_PICKER, &picker, FREAD), 0);
	KT_EXPECT_EQ(picker, 0);

	// A read-only descriptor: the queries only.
	struct ch_move_req ok = {1, 3, 2, 0, 0};
	KT_EXPECT_EQ(ioctl(CH_MOVE_MEDIUM, &ok, FREAD), EBADF);
	KT_EXPECT_EQ(ioctl(CH_INIT_STATUS, nullptr, FREAD), EBADF);
	struct ch_params p;
	memset(&p, 0xff, sizeof(p));
	KT_EXPECT_EQ(ioctl(CH_GET_PARAMS, &p, FREAD), 0);
	KT_EXPECT_EQ(p.cp_curpicker, 0);
	KT_EXPECT_EQ(p.cp_npickers, 1);
	KT_EXPECT_EQ(p.cp_nslots, 10);
	KT_EXPECT_EQ(p.cp_nportals, 1);
	KT_EXPECT_EQ(p.cp_ndrives, 2);

	// Initialising the element status: a time-out by the element count.
	periph->periph_state &= ~PSTATE_MEDIA_IN;
	KT_EXPECT_EQ(ioctl(CH_INIT_STATUS, nullptr), 0);
	KT_EXPECT_EQ(chg.cdb[0], 0x07);
	// 300000 ms for each of the 14 elements (1 + 10 + 1 + 2) plus a base of 600000 ms, 4800000 ms
	// in all.
	KT_EXPECT_EQ(chg.init_timeout, 14 * 300000 + 600000);
	KT_EXPECT(periph->periph_state & PSTATE_MEDIA_IN);
	KT_EXPECT_EQ(ch_cdevsw.d_close(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

KTEST(ch, element_status_with_tags_sources_drive_names_and_short_replies)
{
	changer_reset();
	for (int u = 0; u < 10; u++) {
		snprintf(chg.el[1][u].tag, sizeof(chg.el[1][u].tag), "TAPE%02d", u);
		chg.el[1][u].serial = (uint16_t)(100 + u);
		// Bit 0x08 is access and bit 0x01 is full, so the odd slots hold a medium and the even
		// ones are empty.
		chg.el[1][u].status = u % 2 ? 0x09 : 0x08;
	}
	chg.el[1][7].source = 0x0101;		// came from drive 1
	chg.el[3][0].id = 0;			// the drive is target 0: the changer's own periph
	chg.vendor_len = 3;
	(void)attach("ZORVEX  ", "LIBRARY         ", "1.0 ");
	KT_ASSERT_EQ(ch_cdevsw.d_open(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);

	static struct ch_element_status ces[10];
	static uint8_t vbuf[10][8];
	static uint32_t vptr[10];
	for (int i = 0; i < 10; i++)
		vptr[i] = (uint32_t)(uintptr_t)vbuf[i];
	// Slots 5-9 just fit. Ten from slot 5 run past the end, slot 10 does not exist, and a count of
	// zero is refused.
	static const struct {
		int unit, count, error;
	} ranges[] = {
		{5, 5, 0}, {5, 10, EINVAL}, {10, 1, ENODEV}, {0, 0, EINVAL},
	};
	for (const auto &c : ranges) {
		struct ch_status_req r = {1, c.unit, c.count, CESR_VOLTAGS,
			(uint32_t)(uintptr_t)ces, (uint32_t)(uintptr_t)vptr};
		KT_EXPECT_EQ(ioctl(CH_GET_ELEMENT_STATUS, &r), c.error);
	}
	struct ch_status_req bad = {4, 0, 1, 0, (uint32_t)(uintptr_t)ces, 0};
	KT_EXPECT_EQ(ioctl(CH_GET_ELEMENT_STATUS, &bad), EINVAL);

	// A fill that is neither zero nor a real result, so an entry the driver leaves untouched is
	// noticed.
	memset(ces, 0x5a, sizeof(ces));
	memset(vbuf, 0, sizeof(vbuf));
	// Entry i of the result is slot 5 + i, so slot 7 with its source is ces[2] and slot 9 is
	// ces[4].
	struct ch_status_req r = {1, 5, 5, CESR_VOLTAGS, (uint32_t)(uintptr_t)ces,
		(uint32_t)(uintptr_t)vptr};
	// Element status sends commands: not on a read-only descriptor.
	KT_EXPECT_EQ(ioctl(CH_GET_ELEMENT_STATUS, &r, FREAD), EBADF);
	KT_ASSERT_EQ(ioctl(CH_GET_ELEMENT_STATUS, &r), 0);
	KT_EXPECT_STREQ(ces[0].ces_pvoltag.cv_tag, "TAPE05");
	KT_EXPECT_EQ(ces[0].ces_pvoltag.cv_serial, 105);
	KT_EXPECT_EQ(ces[0].ces_flags,
	    CESTATUS_STATUS_VALID | CESTATUS_PVOL_VALID | CESTATUS_FULL | CESTATUS_ACCESS);
	KT_EXPECT_EQ(ces[2].ces_flags & CESTATUS_FROM_VALID, CESTATUS_FROM_VALID);
	// The driver turns the source address 0x0101 back into a type and unit: drive 1.
	KT_EXPECT_EQ(ces[2].ces_from_type, CHET_DT);
	KT_EXPECT_EQ(ces[2].ces_from_unit, 1);
	KT_EXPECT_EQ(ces[4].ces_vendor_len, 3u);
	KT_EXPECT_EQ(vbuf[4][0], 0xa0);
	KT_EXPECT_EQ(vbuf[4][2], 0xa2);
	// The model sends three vendor bytes; the fourth must still be the zero from the memset.
	KT_EXPECT_EQ(vbuf[4][3], 0);

	// The drive's address names the changer's own unit on this bus.
	struct ch_status_req dr = {3, 0, 1, 0, (uint32_t)(uintptr_t)ces, 0};
	KT_ASSERT_EQ(ioctl(CH_GET_ELEMENT_STATUS, &dr), 0);
	KT_EXPECT(ces[0].ces_flags & CESTATUS_XNAME_VALID);
	KT_EXPECT(ces[0].ces_flags & CESTATUS_TARGET_VALID);
	KT_EXPECT_STREQ(ces[0].ces_xname, "ch0");

	// Fewer reported than asked, starting late: the others zeroed.
	chg.report_skip = 1;
	// Asked for 0x1005-0x1009, the model sends 0x1006 and 0x1007. They must land in entries 1 and
	// 2, placed by address and not by their order in the reply.
	chg.report_max = 2;
	memset(ces, 0x5a, sizeof(ces));
	KT_ASSERT_EQ(ioctl(CH_GET_ELEMENT_STATUS, &r), 0);
	static const struct ch_element_status zero = {};
	KT_EXPECT(memcmp(&ces[0], &zero, sizeof(zero)) == 0);
	KT_EXPECT_STREQ(ces[1].ces_pvoltag.cv_tag, "TAPE06");
	KT_EXPECT_STREQ(ces[2].ces_pvoltag.cv_tag, "TAPE07");
	KT_EXPECT(memcmp(&ces[3], &zero, sizeof(zero)) == 0);
	KT_EXPECT(memcmp(&ces[4], &zero, sizeof(zero)) == 0);

	// Status bytes: one per element; a short reply warns.
	static uint8_t bytes[10];
	chg.report_skip = 0;
	chg.report_max = 0;
	memset(bytes, 0xee, sizeof(bytes));
	struct ch_status_bytes_req sb = {1, (uint32_t)(uintptr_t)bytes};
	KT_ASSERT_EQ(ioctl(CH_GET_STATUS_BYTES, &sb, FREAD), 0);
	for (int u = 0; u < 10; u++)
		KT_EXPECT_EQ(bytes[u], u % 2 ? 0x09 : 0x08);
	chg.report_max = 4;
	(void)console_take();
	KT_ASSERT_EQ(ioctl(CH_GET_STATUS_BYTES, &sb, FREAD), 0);
	KT_EXPECT(strstr(console_take(), "ch0: warning, READ ELEMENT STATUS avail != count\n") !=
	    nullptr);
	sb.cesr_type = 4;
	KT_EXPECT_EQ(ioctl(CH_GET_STATUS_BYTES, &sb, FREAD), EINVAL);
	KT_EXPECT_EQ(ch_cdevsw.d_close(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

KTEST(ch, volume_tags_take_capitals_digits_and_underscores_padded_with_blanks)
{
	changer_reset();
	(void)attach("ZORVEX  ", "LIBRARY         ", "1.0 ");
	KT_ASSERT_EQ(ch_cdevsw.d_open(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	static const struct {
		const char *tag;
		int flags, error;
		uint8_t action;
	} cases[] = {
		{"VOL_01", CSVR_MODE_SET, 0, 0x08},
		{"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", CSVR_MODE_REPLACE | CSVR_ALTERNATE, 0, 0x0b},
		{"VOL 01", CSVR_MODE_SET, EINVAL, 0},
		{"vol01", CSVR_MODE_SET, EINVAL, 0},
		{"", CSVR_MODE_CLEAR, 0, 0x0c},
		{"X", 3, EINVAL, 0},
	};
	for (const auto &c : cases) {
		// Cleared per case, so that a zero opcode afterwards proves a refused tag sent no command.
		memset(chg.cdb, 0, sizeof(chg.cdb));
		chg.outlen = 0;
		struct ch_voltag_req r;
		memset(&r, 0, sizeof(r));
		r.csvr_type = CHET_ST;
		r.csvr_unit = 2;
		r.csvr_flags = c.flags;
		strlcpy(r.csvr_voltag.cv_tag, c.tag, sizeof(r.csvr_voltag.cv_tag));
		r.csvr_voltag.cv_serial = 0x1234;
		KT_EXPECT_EQ(ioctl(CH_SET_VOLUME_TAG, &r), c.error);
		if (c.error != 0) {
			KT_EXPECT_EQ(chg.cdb[0], 0);
			continue;
		}
		KT_EXPECT_EQ(chg.cdb[0], 0xb6);
		KT_EXPECT_EQ(be(&chg.cdb[2], 2), 0x1002u);
		KT_EXPECT_EQ(chg.cdb[5], c.action);
		// Clearing a tag carries no parameter data, so the length field is zero too.
		if (c.action == 0x0c) {
			KT_EXPECT_EQ(be(&chg.cdb[8], 2), 0u);
			KT_EXPECT_EQ(chg.outlen, 0);
			continue;
		}
		// 32 characters, two bytes in between and the 2-byte serial number at offset 34.
		KT_EXPECT_EQ(be(&chg.cdb[8], 2), 36u);
		KT_ASSERT_EQ(chg.outlen, 36);
		char want[33];
		memset(want, ' ', 32);
		want[32] = '\0';
		memcpy(want, c.tag, strlen(c.tag));
		KT_EXPECT(memcmp(chg.out, want, 32) == 0);
		KT_EXPECT_EQ(be(&chg.out[34], 2), 0x1234u);
	}
	KT_EXPECT_EQ(ch_cdevsw.d_close(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

// Hands random bytes straight to ch_element_records, without the adapter, so lengths and counts in
// the headers can contradict the data.
KTEST(ch, random_element_status_replies_are_read_within_their_length)
{
	changer_reset();
	(void)attach("ZORVEX  ", "LIBRARY         ", "1.0 ");
	// A fixed seed makes a failing round repeatable.
	uint32_t seed = 12345;
	auto next = [&seed] {
		seed = seed * 1103515245u + 12345u;
		return seed >> 16;
	};
	static struct ch_element_status ces[16];
	const uint8_t *vendor[16];
	uint32_t vlen[16];
	for (int round = 0; round < 3000; round++) {
		int len = (int)(next() % 600);
		// The extra byte keeps the allocation above zero when len is 0; the parser is told len
		// only.
		auto *data = (uint8_t *)kmem_alloc((size_t)len + 1, KM_SLEEP);
		for (int i = 0; i < len; i++)
			data[i] = (uint8_t)next();
		// Plausible headers half the time, so the descriptors are reached.
		if (len >= 16 && (round & 1)) {
			// Gives a first address of 0x1000-0x1003, 1 to 8 descriptors and a descriptor length
			// of 12 to 111, which may still claim more than len.
			put(&data[0], 0x1000 + next() % 4, 2);
			put(&data[2], 1 + next() % 8, 2);
			put(&data[10], 12 + next() % 100, 2);
		}
		int count = 1 + (int)(next() % 16);
		int error = ch_element_records(sc(), data, len, 0x1000, count, ces, vendor, vlen);
		// On success an entry has either no vendor pointer or vendor bytes that end within the
		// reply.
		if (error == 0)
			for (int i = 0; i < count; i++)
				if (vendor[i] != nullptr)
					KT_EXPECT(vendor[i] + vlen[i] <= data + len);
		kmem_free(data, (size_t)len + 1);
	}
}

KTEST(ch, random_mode_pages_give_a_layout_every_request_can_use)
{
	uint32_t seed = 4242;
	auto next = [&seed] {
		seed = seed * 1103515245u + 12345u;
		return seed >> 16;
	};
	static struct ch_element_status ces[16];
	for (int round = 0; round < 300; round++) {
		changer_reset();
		chg.raw_pages = true;
		for (int w = 0; w < 2; w++) {
			// 0 to 24 bytes, so a reply may stop inside a field or hold nothing.
			chg.page_len[w] = (int)(next() % 25);
			for (uint8_t &b : chg.page[w])
				b = (uint8_t)next();
		}
		(void)attach("ZORVEX  ", "LIBRARY         ", "1.0 ");
		// A layout may be refused at open. Nothing was opened then, so the round ends without a
		// close.
		if (ch_cdevsw.d_open(DEV, FREAD | FWRITE, S_IFCHR, curlwp) != 0)
			continue;
		struct ch_params p;
		KT_EXPECT_EQ(ioctl(CH_GET_PARAMS, &p, FREAD), 0);
		// What the page did not return counts as zero.
		uint8_t got[24] = {};
		memcpy(got, chg.page[0], (size_t)chg.page_len[0]);
		// The counts follow the 4-byte mode header at bytes 8, 12, 16 and 20, matching what
		// mode_sense writes.
		KT_EXPECT_EQ(p.cp_npickers, (int)be(&got[4 + 4], 2));
		KT_EXPECT_EQ(p.cp_nslots, (int)be(&got[4 + 4 + 4], 2));
		KT_EXPECT_EQ(p.cp_nportals, (int)be(&got[4 + 4 + 8], 2));
		KT_EXPECT_EQ(p.cp_ndrives, (int)be(&got[4 + 4 + 12], 2));
		// A time-out by the element count, whatever the count.
		KT_EXPECT_EQ(ioctl(CH_INIT_STATUS, nullptr), 0);
		// Counts can reach 65535 per type, and at 300000 ms each the product exceeds 32 bits; a
		// limit that wrapped to a negative value fails here.
		KT_EXPECT(chg.init_timeout >= 600000);
		for (int t = 0; t <= CHET_DT; t++) {
			// Capped at the 16 entries of ces.
			int n = sc()->sc_counts[t] < 16 ? sc()->sc_counts[t] : 16;
			struct ch_status_req r = {t, 0, n, CESR_VOLTAGS, (uint32_t)(uintptr_t)ces, 0};
			int error = ioctl(CH_GET_ELEMENT_STATUS, &r);
			// The model answers from its own layout while the driver believes the random page, so
			// EIO is as good as success. Other errors are not.
			KT_EXPECT(n == 0 ? error == ENODEV : (error == 0 || error == EIO));
			// Random units may be valid or not. The result is ignored; the request only has to
			// return.
			struct ch_move_req m = {t, (int)(next() % 4), (int)(next() % 4), 0, 0};
			(void)ioctl(CH_MOVE_MEDIUM, &m);
		}
		KT_EXPECT_EQ(ch_cdevsw.d_close(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	}
}

// Every command of the attachment, an open and each request, by its
// length, direction, tries and time limit, and the allocation and
// parameter length fields against the data length.
KTEST(ch, every_command_has_its_length_direction_tries_and_time_limit)
{
	changer_reset();
	// Zeroed before attach(), so the log starts with the attachment's own commands.
	ncmds = 0;
	(void)attach("ZORVEX  ", "LIBRARY         ", "1.0 ");
	KT_ASSERT_EQ(ch_cdevsw.d_open(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	struct ch_move_req mv = {1, 3, 2, 0, 0};
	KT_EXPECT_EQ(ioctl(CH_MOVE_MEDIUM, &mv), 0);
	struct ch_exchange_req x = {1, 2, 1, 4, 1, 5, 0};
	KT_EXPECT_EQ(ioctl(CH_EXCHANGE_MEDIUM, &x), 0);
	struct ch_position_req pos = {3, 1, 0};
	KT_EXPECT_EQ(ioctl(CH_POSITION, &pos), 0);
	static struct ch_element_status ces[2];
	struct ch_status_req r = {1, 0, 2, 0, (uint32_t)(uintptr_t)ces, 0};
	KT_EXPECT_EQ(ioctl(CH_GET_ELEMENT_STATUS, &r), 0);
	struct ch_voltag_req vt;
	memset(&vt, 0, sizeof(vt));
	vt.csvr_type = CHET_ST;
	vt.csvr_unit = 2;
	vt.csvr_flags = CSVR_MODE_SET;
	strlcpy(vt.csvr_voltag.cv_tag, "TAPE09", sizeof(vt.csvr_voltag.cv_tag));
	KT_EXPECT_EQ(ioctl(CH_SET_VOLUME_TAG, &vt), 0);
	KT_EXPECT_EQ(ioctl(CH_INIT_STATUS, nullptr), 0);
	KT_EXPECT_EQ(ch_cdevsw.d_close(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	int seen[256] = {};
	for (int i = 0; i < ncmds && i < 64; i++) {
		const auto &c = cmds[i];
		// Puts the command's position and opcode above the low 32 bits. ORed into both sides of a
		// check it cannot change the outcome, but a failure prints which command it was: the third
		// one, a MODE SENSE, shows as 0x31a00000000.
		const uint64_t row = (uint64_t)(i + 1) << 40 | (uint64_t)c.cdb[0] << 32;
		seen[c.cdb[0]]++;
		// The values most commands share; the cases below change what differs. A value of -1 for
		// tries or time_ms means it is not checked.
		int cdblen = 12, tries = 2, time_ms = 100000, ctl = 0;
		switch (c.cdb[0]) {
		case 0x00:	// TEST UNIT READY
			cdblen = 6;
			tries = -1;
			time_ms = 10000;
			break;
		case 0x1a:	// MODE SENSE of the two pages, block descriptors off
			cdblen = 6;
			time_ms = 6000;
			ctl = XS_CTL_IN;
			KT_EXPECT_EQ(row | c.cdb[1], row | 0x08u);
			KT_EXPECT_EQ(row | (uint32_t)c.cdb[4], row | (uint32_t)c.buflen);
			KT_EXPECT(c.cdb[2] == 0x1d || c.cdb[2] == 0x1f);
			break;
		case 0x07:	// INITIALIZE ELEMENT STATUS: its own time limit
			cdblen = 6;
			time_ms = -1;
			break;
		case 0xb8:	// READ ELEMENT STATUS: allocation length in bytes 7-9
			ctl = XS_CTL_IN;
			KT_EXPECT_EQ(row | (uint32_t)(c.cdb[7] << 16 | c.cdb[8] << 8 | c.cdb[9]),
			    row | (uint32_t)c.buflen);
			break;
		case 0xb6:	// SEND VOLUME TAG: parameter length in bytes 8-9
			ctl = XS_CTL_OUT;
			KT_EXPECT_EQ(row | (uint32_t)(c.cdb[8] << 8 | c.cdb[9]), row | (uint32_t)c.buflen);
			KT_EXPECT_EQ(row | (uint32_t)c.buflen, row | 36u);
			break;
		case 0x2b:	// POSITION TO ELEMENT
			cdblen = 10;
			break;
		case 0xa5:
		case 0xa6:
			break;
		default:
			// row is at least 1 << 40, so an opcode not listed above fails here and shows itself
			// in the value.
			KT_EXPECT_EQ(row, 0u);
		}
		KT_EXPECT_EQ(row | (uint32_t)c.cdblen, row | (uint32_t)cdblen);
		if (tries >= 0)
			KT_EXPECT_EQ(row | (uint32_t)c.tries, row | (uint32_t)tries);
		if (time_ms >= 0)
			KT_EXPECT_EQ(row | (uint32_t)c.time_ms, row | (uint32_t)time_ms);
		KT_EXPECT_EQ(row | (uint32_t)c.ctl, row | (uint32_t)ctl);
		// A command without a data direction must not carry a buffer length.
		if (ctl == 0 && c.cdb[0] != 0xb6)
			KT_EXPECT_EQ(row | (uint32_t)c.buflen, row);
	}
	// The checks above pass over a command that was not sent, so its presence is proved here. TEST
	// UNIT READY is accepted but not required.
	const uint8_t want[] = {0x1a, 0xa5, 0xa6, 0x2b, 0xb8, 0xb6, 0x07};
	for (uint8_t op : want)
		KT_EXPECT_GT(seen[op], 0);
}
