// Enclosure services on a software adapter: the device kinds from the
// inquiry data, an enclosure services processor (configuration and status
// pages, the control page sent back) and a SAF-TE processor (its
// configuration, status and slot buffers, the write commands), each with
// fans, supplies, slots, a lock, sensors set by the test.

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
#include "sys/stat.h"
#include "sys/sesio.h"
#include "lib/libkern/libkern.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/sesvar.h"
#include "tests/dev/scsipi/tscsi_env.h"

extern struct cfattach ses_ca;
extern const struct cdevsw ses_cdevsw;

namespace {

struct device self;
alignas(8) uint8_t softc[512];
device_t units[1] = {&self};
const dev_t DEV = makedev(15, 0);

// ---- the processors ----

struct processor {
	bool safte;
	// SES: type headers (element type, count) and the status bytes of
	// each element; the enclosure's condition byte.
	int ntypes;
	uint8_t types[4][2];
	uint8_t status[16][4];
	uint8_t encbits;
	int config_len;			// the configuration page cut to this; 0 whole
	int nsub;			// secondary subenclosures, a type header each
	// SAF-TE: fans, supplies, slots, locks, sensors, speakers.
	uint8_t cfg[6];
	uint8_t fan[4], pwr[4], lock, spkr, temp[4];
	uint16_t overtemp;
	uint8_t slot[8];		// byte 3 of each slot's status
	int status_len;			// the status buffer cut to this; 0 whole
	// What was sent: SEND DIAGNOSTICs and WRITE BUFFERs, the last one's
	// bytes.
	int sends, writes;
	uint8_t sent[256];
	int sentlen;
	uint8_t write_log[16][4];	// the first four bytes of each write
	// Raw answers in place of the pages and buffers (raw_len >= 0).
	int raw_len;
	uint8_t raw[256];
} pr;

uint8_t inq[74];


void
record(struct scsipi_xfer *xs)
{
	int n = xs->xs_buflen < 256 ? xs->xs_buflen : 256;
	if (n > 0)
		memcpy(pr.sent, xs->xs_databuf, (size_t)n);
	pr.sentlen = n;
}

int
ses_config(struct scsipi_xfer *xs)
{
	uint8_t p[128];
	memset(p, 0, sizeof(p));
	p[0] = 1;
	p[1] = (uint8_t)pr.nsub;
	int at = 8;
	for (int i = 0; i <= pr.nsub; i++, at += 4 + 36) {
		p[at + 1] = (uint8_t)i;
		p[at + 2] = (uint8_t)(i == 0 ? pr.ntypes - pr.nsub : 1);
		p[at + 3] = 36;		// the enclosure descriptor's length
	}
	// The secondaries' headers come last, in subenclosure order.
	for (int t = 0; t < pr.ntypes; t++, at += 4) {
		p[at] = pr.types[t][0];
		p[at + 1] = pr.types[t][1];
		p[at + 2] = (uint8_t)(t < pr.ntypes - pr.nsub ? 0 : t - (pr.ntypes - pr.nsub) + 1);
	}
	p[3] = (uint8_t)(at - 4);
	return tscsi_reply(xs, p, pr.config_len != 0 ? pr.config_len : at);
}

int
ses_status(struct scsipi_xfer *xs)
{
	uint8_t p[128];
	memset(p, 0, sizeof(p));
	p[0] = 2;
	p[1] = pr.encbits;
	int at = 8, o = 0;
	for (int t = 0; t < pr.ntypes; t++) {
		at += 4;			// the type's overall status
		for (int e = 0; e < pr.types[t][1]; e++, at += 4)
			memcpy(&p[at], pr.status[o++], 4);
	}
	p[3] = (uint8_t)(at - 4);
	return tscsi_reply(xs, p, at);
}

int
safte_status(struct scsipi_xfer *xs)
{
	uint8_t p[64];
	int n = 0;
	for (int i = 0; i < pr.cfg[0]; i++)
		p[n++] = pr.fan[i];
	for (int i = 0; i < pr.cfg[1]; i++)
		p[n++] = pr.pwr[i];
	for (int i = 0; i < pr.cfg[2]; i++)
		p[n++] = (uint8_t)i;
	p[n++] = pr.lock;
	p[n++] = pr.spkr;
	for (int i = 0; i < pr.cfg[4]; i++)
		p[n++] = pr.temp[i];
	p[n++] = (uint8_t)(pr.overtemp >> 8);
	p[n++] = (uint8_t)pr.overtemp;
	return tscsi_reply(xs, p, pr.status_len != 0 ? pr.status_len : n);
}

// Every command the driver sent, as the adapter saw it.
struct {
	uint8_t cdb[10];
	int cdblen, buflen, tries, time_ms, ctl;
} cmds[64];
int ncmds;

int
command(struct scsipi_xfer *xs)
{
	const uint8_t *cdb = xs->xs_cdb;
	if (ncmds < 64) {
		auto &r = cmds[ncmds++];
		memcpy(r.cdb, cdb, (size_t)(xs->xs_cdblen < 10 ? xs->xs_cdblen : 10));
		r.cdblen = xs->xs_cdblen;
		r.buflen = xs->xs_buflen;
		r.tries = xs->xs_tries_left;
		r.time_ms = xs->xs_time_ms;
		r.ctl = xs->xs_ctl & (XS_CTL_IN | XS_CTL_OUT | XS_CTL_QUIET);
	}
	if (pr.raw_len >= 0 && (cdb[0] == 0x1c || cdb[0] == 0x3c))
		return tscsi_reply(xs, pr.raw, pr.raw_len);
	switch (cdb[0]) {
	case 0x1c:
		if (pr.safte || (cdb[1] & 1) == 0)
			break;
		if (cdb[2] == 1)
			return ses_config(xs);
		if (cdb[2] == 2)
			return ses_status(xs);
		break;
	case 0x1d:
		pr.sends++;
		record(xs);
		return 0;
	case 0x3c:
		if (!pr.safte)
			break;
		if (cdb[2] == 0)
			return tscsi_reply(xs, pr.cfg, 6);
		if (cdb[2] == 1)
			return safte_status(xs);
		if (cdb[2] == 4) {
			uint8_t p[32];
			memset(p, 0, sizeof(p));
			for (int i = 0; i < pr.cfg[2]; i++)
				p[4 * i + 3] = pr.slot[i];
			return tscsi_reply(xs, p, 4 * pr.cfg[2]);
		}
		break;
	case 0x3b:
		if (!pr.safte)
			break;
		record(xs);
		if (pr.writes < 16)
			memcpy(pr.write_log[pr.writes], xs->xs_databuf, 4);
		pr.writes++;
		return 0;
	default:
		break;
	}
	tscsi_key = 5;
	tscsi_asc = 0x20;
	return -1;
}

void
set_inq(uint8_t type, uint8_t version, int len, const char *vendor, const char *product,
    const char *saf)
{
	memset(inq, 0, sizeof(inq));
	inq[0] = type;
	inq[2] = version;
	inq[4] = (uint8_t)(len - 4);
	memset(&inq[8], ' ', 24);
	memcpy(&inq[8], vendor, strlen(vendor));
	memcpy(&inq[16], product, strlen(product));
	if (saf != nullptr)
		memcpy(&inq[44], saf, strlen(saf));
}

const char *
attach(int *prio)
{
	tscsi_command = command;
	return tscsi_attach(&ses_ca, &self, softc, sizeof(softc), "ses0", inq, "", "", "", prio);
}

struct ses_softc *
sc(void)
{
	return (struct ses_softc *)softc;
}

int
ioctl(u_long cmd, void *arg, int flag = FREAD | FWRITE)
{
	return ses_cdevsw.d_ioctl(DEV, cmd, &arg, flag | FKIOCTL, curlwp);
}

int
objstat(uint32_t id, uint8_t st[4])
{
	struct ses_objstat os;
	memset(&os, 0, sizeof(os));
	os.obj_id = id;
	int error = ioctl(SES_OBJECT_STATUS_GET, &os, FREAD);
	memcpy(st, os.cstat, 4);
	return error;
}

void
ses_enclosure(void)
{
	memset(&pr, 0, sizeof(pr));
	pr.ntypes = 3;
	const uint8_t types[3][2] = {{SESTYP_POWER, 2}, {SESTYP_FAN, 3}, {SESTYP_THERM, 1}};
	memcpy(pr.types, types, sizeof(types));
	for (int o = 0; o < 6; o++) {
		pr.status[o][0] = SES_OBJSTAT_OK;
		pr.status[o][3] = (uint8_t)(0x10 + o);
	}
	pr.encbits = SES_ENCSTAT_NONCRITICAL;
	pr.raw_len = -1;
	set_inq(0x0d, 3, 36, "ZORVEX", "ENCLOSURE", nullptr);
}

void
safte_enclosure(uint8_t fans, uint8_t pwr, uint8_t slots, uint8_t locks, uint8_t therm,
    uint8_t spkrs)
{
	memset(&pr, 0, sizeof(pr));
	pr.safte = true;
	const uint8_t cfg[6] = {fans, pwr, slots, locks, therm, spkrs};
	memcpy(pr.cfg, cfg, 6);
	pr.raw_len = -1;
	set_inq(3, 2, 64, "ZORVEX", "BACKPLANE", "SAF-TE");
}

}  // namespace

struct cfdriver ses_cd = {{nullptr, nullptr}, {nullptr}, units, "ses", DV_DULL, 1, nullptr};

KTEST(ses, the_device_kind_comes_from_the_inquiry_data)
{
	static const struct {
		uint8_t type, version;
		int len;
		const char *vendor, *product, *saf;
		const char *line;	// null: not matched
	} cases[] = {
		{0x0d, 3, 36, "ZORVEX", "ENCLOSURE", nullptr, "ses0: SCSI-3 SES Device\n"},
		{0x0d, 2, 36, "ZORVEX", "ENCLOSURE", nullptr, "ses0: SCSI-2 SES Device\n"},
		{0x0d, 3, 31, "ZORVEX", "ENCLOSURE", nullptr, nullptr},
		{0x0d, 2, 36, "UNISYS", "         SUN_SEN", nullptr,
		    "ses0: UNISYS SEN Device (NOT HANDLED YET)\n"},
		{3, 2, 64, "ZORVEX", "BACKPLANE", "SAF-TE", "ses0: SAF-TE Compliant Device\n"},
		{3, 2, 47, "ZORVEX", "BACKPLANE", "SAF-TE", nullptr},
		{3, 2, 64, "ZORVEX", "BACKPLANE", "SAFE", nullptr},
	};
	for (const auto &c : cases) {
		memset(&pr, 0, sizeof(pr));
		pr.raw_len = -1;
		set_inq(c.type, c.version, c.len, c.vendor, c.product, c.saf);
		int prio;
		const char *out = attach(&prio);
		if (c.line == nullptr) {
			KT_EXPECT_EQ(prio, 0);
			continue;
		}
		KT_EXPECT_EQ(prio, 24);
		KT_EXPECT(strstr(out, c.line) != nullptr);
	}
	// The SEN processor attached last but one has no operations.
	set_inq(0x0d, 2, 36, "UNISYS", "         SUN_SEN", nullptr);
	int prio;
	(void)attach(&prio);
	KT_EXPECT_EQ(ses_cdevsw.d_open(DEV, FREAD, S_IFCHR, curlwp), ENXIO);
}

KTEST(ses, enclosure_services_objects_from_the_configuration_page_and_their_status)
{
	ses_enclosure();
	int prio;
	(void)attach(&prio);
	uint32_t n = 0;
	KT_EXPECT_EQ(ioctl(SES_OBJECT_COUNT, &n, FREAD), ENODEV);
	(void)console_take();
	KT_ASSERT_EQ(ses_cdevsw.d_open(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(ses_cdevsw.d_open(DEV, FREAD | FWRITE, S_IFCHR, curlwp), EBUSY);
	KT_EXPECT(strstr(console_take(),
	    "ses0:  Type Desc[1]: Type 0x3, MaxElt 3, In Subenc 0, Text Length 0\n") != nullptr);
	KT_ASSERT_EQ(ioctl(SES_OBJECT_COUNT, &n, FREAD), 0);
	KT_EXPECT_EQ(n, 6u);
	KT_EXPECT_EQ(ioctl(SES_OBJECT_COUNT, nullptr, FREAD), EINVAL);
	struct ses_object map[6];
	KT_ASSERT_EQ(ioctl(SES_OBJECT_MAP, map, FREAD), 0);
	const uint8_t want[6] = {SESTYP_POWER, SESTYP_POWER, SESTYP_FAN, SESTYP_FAN, SESTYP_FAN,
		SESTYP_THERM};
	for (int o = 0; o < 6; o++) {
		KT_EXPECT_EQ(map[o].obj_id, (uint32_t)o);
		KT_EXPECT_EQ(map[o].object_type, want[o]);
	}

	uint8_t st[4];
	KT_ASSERT_EQ(objstat(3, st), 0);
	KT_EXPECT_EQ(st[0], SES_OBJSTAT_OK);
	KT_EXPECT_EQ(st[3], 0x13);
	KT_EXPECT_EQ(objstat(6, st), EINVAL);
	uint8_t enc = 0;
	KT_ASSERT_EQ(ioctl(SES_ENCLOSURE_STATUS_GET, &enc, FREAD), 0);
	KT_EXPECT_EQ(enc, SES_ENCSTAT_NONCRITICAL);
	KT_EXPECT_EQ(sc()->ses_encstat, SES_ENCSTAT_NONCRITICAL);

	// A set without the select bit sends nothing.
	struct ses_objstat os = {4, {0x20, 0, 0, 0x55}};
	KT_EXPECT_EQ(ioctl(SES_OBJECT_STATUS_SET, &os), 0);
	KT_EXPECT_EQ(pr.sends, 0);
	KT_EXPECT_EQ(ioctl(SES_OBJECT_STATUS_SET, &os, FREAD), EBADF);
	// With it, the page goes back with this one selected only.
	pr.status[1][0] |= SESCTL_CSEL;
	os.cstat[0] = SESCTL_CSEL | SESCTL_DISABLE;
	KT_ASSERT_EQ(ioctl(SES_OBJECT_STATUS_SET, &os), 0);
	KT_ASSERT_EQ(pr.sends, 1);
	// Object 4: the second header's third element, after the first
	// header's overall and two elements and the second's overall and two.
	const int at = 8 + 3 * 4 + 4 + 2 * 4;
	KT_EXPECT_EQ(pr.sent[at], SESCTL_CSEL | SESCTL_DISABLE);
	KT_EXPECT_EQ(pr.sent[at + 3], 0x55);
	KT_EXPECT_EQ(pr.sent[8 + 4 + 4] & SESCTL_CSEL, 0);
	KT_EXPECT_EQ(pr.sentlen, 8 + 9 * 4);

	uint8_t newenc = SES_ENCSTAT_CRITICAL | 0x30;
	KT_ASSERT_EQ(ioctl(SES_ENCLOSURE_STATUS_SET, &newenc), 0);
	KT_EXPECT_EQ(pr.sentlen, 2);
	KT_EXPECT_EQ(pr.sent[1], SES_ENCSTAT_CRITICAL);
	KT_EXPECT_EQ(ioctl(SES_INIT_ENCLOSURE, nullptr), 0);
	KT_EXPECT_EQ(ses_cdevsw.d_close(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

// The enclosure count is byte 1 plus the primary; the page's length byte
// next to it is not a count.
KTEST(ses, secondary_subenclosures_add_their_descriptors_and_type_headers)
{
	ses_enclosure();
	pr.nsub = 1;
	int prio;
	(void)attach(&prio);
	(void)console_take();
	KT_ASSERT_EQ(ses_cdevsw.d_open(DEV, FREAD, S_IFCHR, curlwp), 0);
	KT_EXPECT(strstr(console_take(),
	    "ses0:  Type Desc[2]: Type 0x4, MaxElt 1, In Subenc 1, Text Length 0\n") != nullptr);
	uint32_t n = 0;
	KT_ASSERT_EQ(ioctl(SES_OBJECT_COUNT, &n, FREAD), 0);
	KT_EXPECT_EQ(n, 6u);
	struct ses_object map[6];
	KT_ASSERT_EQ(ioctl(SES_OBJECT_MAP, map, FREAD), 0);
	for (int o = 0; o < 6; o++)
		KT_EXPECT_EQ(map[o].subencid, (uint8_t)(o == 5 ? 1 : 0));
	KT_EXPECT_EQ(map[5].object_type, SESTYP_THERM);
	KT_EXPECT_EQ(ses_cdevsw.d_close(DEV, FREAD, S_IFCHR, curlwp), 0);
}

KTEST(ses, a_runt_configuration_page_fails_the_open)
{
	static const struct {
		int len;
		const char *msg;
	} cases[] = {
		{11, "ses0: Unable to parse SES Config Header\n"},
		{40, "ses0: runt enclosure length (40)\n"},
		{55, "ses0: Can't get Enclosure Type Header 1\n"},
	};
	for (const auto &c : cases) {
		ses_enclosure();
		pr.config_len = c.len;
		int prio;
		(void)attach(&prio);
		(void)console_take();
		KT_EXPECT_EQ(ses_cdevsw.d_open(DEV, FREAD, S_IFCHR, curlwp), EIO);
		KT_EXPECT(strstr(console_take(), c.msg) != nullptr);
		KT_EXPECT_EQ(sc()->ses_flags, 0);
	}
}

KTEST(ses, safte_objects_are_laid_out_fans_first_and_slots_last)
{
	safte_enclosure(2, 1, 4, 1, 1, 0);
	int prio;
	(void)attach(&prio);
	KT_ASSERT_EQ(ses_cdevsw.d_open(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	uint32_t n = 0;
	KT_ASSERT_EQ(ioctl(SES_OBJECT_COUNT, &n, FREAD), 0);
	KT_EXPECT_EQ(n, 26u);
	struct ses_object map[26];
	KT_ASSERT_EQ(ioctl(SES_OBJECT_MAP, map, FREAD), 0);
	const struct {
		int first, n;
		uint8_t type;
	} runs[] = {
		{0, 2, SESTYP_FAN}, {2, 1, SESTYP_POWER}, {3, 1, SESTYP_DOORLOCK},
		{4, 17, SESTYP_THERM}, {21, 1, SESTYP_ALARM}, {22, 4, SESTYP_DEVICE},
	};
	for (const auto &r : runs)
		for (int o = r.first; o < r.first + r.n; o++)
			KT_EXPECT_EQ(map[o].object_type, r.type);

	// Initialising: a diagnostic, then the global flags cleared.
	KT_ASSERT_EQ(ioctl(SES_INIT_ENCLOSURE, nullptr), 0);
	KT_EXPECT_EQ(pr.sends, 1);
	KT_ASSERT_EQ(pr.writes, 1);
	KT_EXPECT_EQ(pr.write_log[0][0], 0x15);
	KT_EXPECT_EQ(pr.sentlen, 16);

	// Slots: installed or not, their flags.
	pr.slot[0] = 0x1 | 0x4;
	pr.slot[1] = 0x2;
	uint8_t st[4];
	KT_ASSERT_EQ(objstat(22, st), 0);
	KT_EXPECT_EQ(st[0], SES_OBJSTAT_OK);
	KT_EXPECT_EQ(st[1], 0);
	KT_EXPECT_EQ(st[3], 0);
	KT_ASSERT_EQ(objstat(23, st), 0);
	KT_EXPECT_EQ(st[0], SES_OBJSTAT_NOTINSTALLED);
	KT_EXPECT_EQ(st[1], 1);
	KT_EXPECT_EQ(st[2], 0x8);
	KT_EXPECT_EQ(st[3], 0x10);

	// A set without the select bit writes nothing.
	int writes = pr.writes;
	struct ses_objstat os = {2, {SESCTL_DISABLE, 0, 0, 0x20}};
	KT_EXPECT_EQ(ioctl(SES_OBJECT_STATUS_SET, &os), 0);
	KT_EXPECT_EQ(pr.writes, writes);
	// With it, a supply switched on: global flags, then the activation.
	os.cstat[0] = SESCTL_CSEL;
	KT_EXPECT_EQ(ioctl(SES_OBJECT_STATUS_SET, &os), 0);
	KT_ASSERT_EQ(pr.writes, writes + 2);
	KT_EXPECT_EQ(pr.write_log[writes][0], 0x15);
	KT_EXPECT_EQ(pr.write_log[writes + 1][0], 0x14);
	KT_EXPECT_EQ(pr.write_log[writes + 1][1], 0);
	KT_EXPECT_EQ(pr.write_log[writes + 1][3], 0);
	KT_EXPECT_EQ(ses_cdevsw.d_close(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

KTEST(ses, safte_fans_and_over_temperature_set_the_enclosure_condition)
{
	static const struct {
		uint8_t nfans;
		uint8_t fans[2];
		uint16_t overtemp;
		uint8_t encstat;
	} cases[] = {
		{1, {0x02, 0}, 0, SES_ENCSTAT_CRITICAL},
		{2, {0x00, 0x02}, 0, SES_ENCSTAT_NONCRITICAL},
		{2, {0x00, 0x00}, 0, 0},
		{2, {0x00, 0x80}, 0, SES_ENCSTAT_INFO},
		{2, {0x00, 0x00}, 0x8000, SES_ENCSTAT_CRITICAL},
	};
	for (const auto &c : cases) {
		safte_enclosure(c.nfans, 1, 2, 1, 1, 0);
		memcpy(pr.fan, c.fans, 2);
		pr.overtemp = c.overtemp;
		int prio;
		(void)attach(&prio);
		KT_ASSERT_EQ(ses_cdevsw.d_open(DEV, FREAD, S_IFCHR, curlwp), 0);
		uint8_t enc = 0xff;
		KT_ASSERT_EQ(ioctl(SES_ENCLOSURE_STATUS_GET, &enc, FREAD), 0);
		KT_EXPECT_EQ(enc, c.encstat);
		if (c.overtemp != 0) {
			// Sensors after fans, the supply and the lock: the real one,
			// then the sixteen flags, the first the top bit.
			int first = c.nfans + 1 + 1 + 1;
			uint8_t st[4];
			KT_ASSERT_EQ(objstat((uint32_t)first, st), 0);
			KT_EXPECT_EQ(st[0], SES_OBJSTAT_CRIT);
			KT_EXPECT_EQ(st[2], 0xff);
			KT_EXPECT_EQ(st[3], 0x8);
			for (int k = 1; k < 16; k++) {
				KT_ASSERT_EQ(objstat((uint32_t)(first + k), st), 0);
				KT_EXPECT_EQ(st[0], SES_OBJSTAT_OK);
				KT_EXPECT_EQ(st[2], 0);
			}
		}
		KT_EXPECT_EQ(ses_cdevsw.d_close(DEV, FREAD, S_IFCHR, curlwp), 0);
	}
}

KTEST(ses, a_short_safte_status_buffer_is_an_error_with_where_it_ran_out)
{
	static const struct {
		int len;
		const char *msg;
	} cases[] = {
		{1, "ses0: Too Little Data Returned (1) at line 1885\n"},
		{2, "ses0: Too Little Data Returned (2) at line 1962\n"},
		{5, "ses0: Too Little Data Returned (5) at line 2023\n"},
		{7, "ses0: Too Little Data Returned (7) at line 2088\n"},
		{8, "ses0: Too Little Data Returned (8) at line 2137\n"},
		{9, "ses0: Too Little Data Returned (9) at line 2139\n"},
	};
	for (const auto &c : cases) {
		// 2 fans, 1 supply, 2 slots: fans 0-1, supply 2, ids 3-4, lock 5,
		// speaker 6, sensor 7, flags 8-9.
		safte_enclosure(2, 1, 2, 1, 1, 0);
		pr.status_len = c.len;
		int prio;
		(void)attach(&prio);
		KT_ASSERT_EQ(ses_cdevsw.d_open(DEV, FREAD, S_IFCHR, curlwp), 0);
		(void)console_take();
		uint8_t enc;
		KT_EXPECT_EQ(ioctl(SES_ENCLOSURE_STATUS_GET, &enc, FREAD), EIO);
		KT_EXPECT(strstr(console_take(), c.msg) != nullptr);
		KT_EXPECT_EQ(ses_cdevsw.d_close(DEV, FREAD, S_IFCHR, curlwp), 0);
	}
}

// A refresh starts from a cleared enclosure status: one that ran short
// leaves nothing of the conditions set before it for the next to carry.
KTEST(ses, a_failed_safte_refresh_clears_the_enclosure_conditions)
{
	safte_enclosure(2, 1, 2, 1, 1, 0);
	int prio;
	(void)attach(&prio);
	KT_ASSERT_EQ(ses_cdevsw.d_open(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	uint8_t enc = SES_ENCSTAT_CRITICAL;
	KT_ASSERT_EQ(ioctl(SES_ENCLOSURE_STATUS_SET, &enc), 0);
	// Kept over a whole refresh.
	KT_ASSERT_EQ(ioctl(SES_ENCLOSURE_STATUS_GET, &enc, FREAD), 0);
	KT_EXPECT_EQ(enc, SES_ENCSTAT_CRITICAL);
	pr.status_len = 1;
	(void)console_take();
	KT_EXPECT_EQ(ioctl(SES_ENCLOSURE_STATUS_GET, &enc, FREAD), EIO);
	pr.status_len = 0;
	enc = 0xff;
	KT_ASSERT_EQ(ioctl(SES_ENCLOSURE_STATUS_GET, &enc, FREAD), 0);
	KT_EXPECT_EQ(enc, 0);
	KT_EXPECT_EQ(ses_cdevsw.d_close(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
}

KTEST(ses, random_pages_and_buffers_open_or_fail_and_every_object_reads)
{
	uint32_t seed = 4242;
	auto next = [&seed] {
		seed = seed * 1103515245u + 12345u;
		return seed >> 16;
	};
	for (int round = 0; round < 400; round++) {
		bool safte = (round & 1) != 0;
		if (safte)
			safte_enclosure(0, 0, 0, 0, 0, 0);
		else
			ses_enclosure();
		pr.raw_len = (int)(next() % 200);
		for (int i = 0; i < pr.raw_len; i++)
			pr.raw[i] = (uint8_t)(next() % (i < 12 ? 8 : 256));
		int prio;
		(void)attach(&prio);
		(void)console_take();
		int error = ses_cdevsw.d_open(DEV, FREAD, S_IFCHR, curlwp);
		KT_EXPECT(error == 0 || error == EIO);
		if (error != 0)
			continue;
		uint32_t n = 0;
		KT_ASSERT_EQ(ioctl(SES_OBJECT_COUNT, &n, FREAD), 0);
		uint8_t enc;
		int e = ioctl(SES_ENCLOSURE_STATUS_GET, &enc, FREAD);
		KT_EXPECT(e == 0 || e == EIO);
		for (uint32_t o = 0; o < n && o < 64; o++) {
			uint8_t st[4];
			e = objstat(o, st);
			KT_EXPECT(e == 0 || e == EIO);
		}
		KT_EXPECT_EQ(ses_cdevsw.d_close(DEV, FREAD, S_IFCHR, curlwp), 0);
	}
}

KTEST(ses, safte_controls_become_write_buffer_commands)
{
	// 2 fans (0-1), 1 supply (2), a lock (3), a speaker (4), 1 sensor (5),
	// the flags (6-21), the alarm (22), 2 slots (23-24).
	static const struct {
		uint32_t obj;
		uint8_t st[4];
		int writes;
		uint8_t code[3];	// each write's code
		uint8_t b1, b2, b3;	// the last write's bytes 1-3
	} cases[] = {
		// A fan at full speed, failure indicated: global flags, then speed 4.
		{1, {SESCTL_CSEL, 0, 0, 0x40 | 0x20 | 0x7}, 2, {0x15, 0x13}, 1, 4, 0},
		// A fan switched off by disable: speed 0, then the flags and speed 0.
		{0, {SESCTL_CSEL | SESCTL_DISABLE, 0, 0, 0}, 3, {0x13, 0x15, 0x13}, 0, 0, 0},
		// The supply on.
		{2, {SESCTL_CSEL, 0, 0, 0x20}, 2, {0x15, 0x14}, 0, 0, 0},
		// The supply off.
		{2, {SESCTL_CSEL, 0, 0, 0}, 2, {0x15, 0x14}, 0, 0, 1},
		// The door unlocked: lock bit cleared in byte 1.
		{3, {SESCTL_CSEL, 0, 0, 0x1}, 1, {0x15}, 0, 0, 0},
		// The door locked.
		{3, {SESCTL_CSEL, 0, 0, 0}, 1, {0x15}, 0, 0x04, 0},
		// A slot identified (0x02 -> 0x04) and faulted: the operation, then
		// the slots' flags (slot 1 of two: bit 1, installed-bit cleared).
		{24, {SESCTL_CSEL, 0, 0x02, 0x20}, 2, {0x12, 0x10}, 0, 0, 0x02},
		// A sensor takes nothing.
		{5, {SESCTL_CSEL, 0, 0, 0}, 0, {}, 0, 0, 0},
	};
	for (const auto &c : cases) {
		safte_enclosure(2, 1, 2, 1, 1, 1);
		int prio;
		(void)attach(&prio);
		KT_ASSERT_EQ(ses_cdevsw.d_open(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
		struct ses_objstat os;
		os.obj_id = c.obj;
		memcpy(os.cstat, c.st, 4);
		KT_EXPECT_EQ(ioctl(SES_OBJECT_STATUS_SET, &os), 0);
		KT_ASSERT_EQ(pr.writes, c.writes);
		for (int i = 0; i < c.writes; i++)
			KT_EXPECT_EQ(pr.write_log[i][0], c.code[i]);
		if (c.writes > 0 && c.code[c.writes - 1] == 0x10) {
			// The slot flags: one byte per slot after the code; the
			// other slot was never set.
			KT_EXPECT_EQ(pr.sentlen, 1 + 3 * 2);
			KT_EXPECT_EQ(pr.sent[1 + 3 * 0], 0);
			KT_EXPECT_EQ(pr.sent[1 + 3 * 1], c.b3);
		} else if (c.writes > 0) {
			KT_EXPECT_EQ(pr.write_log[c.writes - 1][1], c.b1);
			KT_EXPECT_EQ(pr.write_log[c.writes - 1][2], c.b2);
			KT_EXPECT_EQ(pr.write_log[c.writes - 1][3], c.b3);
		}
		KT_EXPECT_EQ(ses_cdevsw.d_close(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	}
}

// Every command of an open, a status read and a control, of either kind
// of processor, laid out as its kind wants: the opcode's bytes, the length
// field big-endian and equal to the data length, the direction, four tries
// and thirty seconds.
KTEST(ses, every_command_has_its_layout_length_direction_tries_and_time_limit)
{
	for (int kind = 0; kind < 2; kind++) {
		if (kind == 0)
			ses_enclosure();
		else
			safte_enclosure(2, 1, 2, 1, 1, 1);
		int prio;
		(void)attach(&prio);
		ncmds = 0;
		KT_ASSERT_EQ(ses_cdevsw.d_open(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
		uint8_t st[4];
		KT_EXPECT_EQ(objstat(1, st), 0);
		struct ses_objstat os;
		os.obj_id = 1;
		const uint8_t set[4] = {SESCTL_CSEL, 0, 0, 0x20};
		memcpy(os.cstat, set, 4);
		KT_EXPECT_EQ(ioctl(SES_OBJECT_STATUS_SET, &os), 0);
		uint8_t enc = SES_ENCSTAT_NONCRITICAL;
		KT_EXPECT_EQ(ioctl(SES_ENCLOSURE_STATUS_SET, &enc), 0);
		KT_EXPECT_EQ(ioctl(SES_INIT_ENCLOSURE, nullptr), 0);
		KT_EXPECT_GT(ncmds, 2);
		int sends = 0, reads = 0;
		for (int i = 0; i < ncmds && i < 64; i++) {
			const auto &r = cmds[i];
			const uint64_t row = (uint64_t)(kind * 100 + i + 1) << 32;
			KT_EXPECT_EQ(row | (uint32_t)r.tries, row | 4u);
			KT_EXPECT_EQ(row | (uint32_t)r.time_ms, row | 30000u);
			const int len6 = r.cdb[3] << 8 | r.cdb[4], len10 = r.cdb[7] << 8 | r.cdb[8];
			switch (r.cdb[0]) {
			case 0x1c:	// RECEIVE DIAGNOSTIC RESULTS, page valid
				KT_EXPECT_EQ(row | (uint32_t)kind, row);
				KT_EXPECT_EQ(row | (uint32_t)r.cdblen, row | 6u);
				KT_EXPECT_EQ(row | r.cdb[1], row | 0x01u);
				KT_EXPECT_EQ(row | (uint32_t)len6, row | (uint32_t)r.buflen);
				KT_EXPECT_EQ(row | (uint32_t)r.ctl, row | (uint32_t)(XS_CTL_IN | XS_CTL_QUIET));
				reads++;
				break;
			case 0x1d:	// SEND DIAGNOSTIC: a page (SES), or bare (SAF-TE)
				KT_EXPECT_EQ(row | (uint32_t)r.cdblen, row | 6u);
				if (kind == 0) {
					KT_EXPECT_EQ(row | r.cdb[1], row | 0x10u);
					KT_EXPECT_EQ(row | (uint32_t)len6, row | (uint32_t)r.buflen);
					KT_EXPECT_GT(r.buflen, 0);
					KT_EXPECT_EQ(row | (uint32_t)r.ctl, row | (uint32_t)(XS_CTL_OUT | XS_CTL_QUIET));
				} else {
					for (int k = 1; k < 6; k++)
						KT_EXPECT_EQ(row | r.cdb[k], row);
					KT_EXPECT_EQ(row | (uint32_t)r.buflen, row);
					KT_EXPECT_EQ(row | (uint32_t)r.ctl, row | (uint32_t)XS_CTL_QUIET);
				}
				sends++;
				break;
			case 0x3c:	// READ BUFFER, of a buffer id
			case 0x3b:	// WRITE BUFFER
				KT_EXPECT_EQ(row | (uint32_t)kind, row | 1u);
				KT_EXPECT_EQ(row | (uint32_t)r.cdblen, row | 10u);
				KT_EXPECT_EQ(row | r.cdb[1], row | 0x01u);
				for (int k = 3; k < 7; k++)
					KT_EXPECT_EQ(row | r.cdb[k], row);
				KT_EXPECT_EQ(row | r.cdb[9], row);
				KT_EXPECT_EQ(row | (uint32_t)len10, row | (uint32_t)r.buflen);
				KT_EXPECT_GT(r.buflen, 0);
				if (r.cdb[0] == 0x3b) {
					KT_EXPECT_EQ(row | r.cdb[2], row);
					KT_EXPECT_EQ(row | (uint32_t)r.ctl, row | (uint32_t)(XS_CTL_OUT | XS_CTL_QUIET));
					sends++;
				} else {
					KT_EXPECT_EQ(row | (uint32_t)r.ctl, row | (uint32_t)(XS_CTL_IN | XS_CTL_QUIET));
					reads++;
				}
				break;
			default:
				KT_EXPECT_EQ(row | r.cdb[0], row | 0xffu);
			}
		}
		KT_EXPECT_GT(sends, 0);
		KT_EXPECT_GT(reads, 1);
		KT_EXPECT_EQ(ses_cdevsw.d_close(DEV, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	}
}

// Each SAF-TE supply, lock and fan status byte by the object status and
// enclosure condition it gives.
KTEST(ses, safte_supply_lock_and_fan_bytes_become_object_status_and_condition)
{
	static const struct {
		uint8_t fan1, pwr, lock;
		uint32_t obj;		// the object read: fan 1, the supply or the lock
		uint8_t st0, st3, enc;
	} rows[] = {
		{0x00, 0x00, 0x00, 2, SES_OBJSTAT_OK, 0x20, 0},
		{0x00, 0x01, 0x00, 2, SES_OBJSTAT_OK, 0x10, SES_ENCSTAT_INFO},
		{0x00, 0x10, 0x00, 2, SES_OBJSTAT_CRIT, 0x61, SES_ENCSTAT_NONCRITICAL},
		{0x00, 0x11, 0x00, 2, SES_OBJSTAT_NONCRIT, 0x51, SES_ENCSTAT_NONCRITICAL},
		{0x00, 0x20, 0x00, 2, SES_OBJSTAT_NOTINSTALLED, 0, SES_ENCSTAT_INFO},
		{0x00, 0x21, 0x00, 2, SES_OBJSTAT_UNKNOWN, 0, SES_ENCSTAT_INFO},
		{0x00, 0x80, 0x00, 2, SES_OBJSTAT_UNKNOWN, 0, SES_ENCSTAT_INFO},
		{0x00, 0x33, 0x00, 2, SES_OBJSTAT_UNKNOWN, 0x20, 0},
		{0x00, 0x00, 0x01, 3, SES_OBJSTAT_OK, 0x01, 0},
		{0x00, 0x00, 0x80, 3, SES_OBJSTAT_UNKNOWN, 0, SES_ENCSTAT_INFO},
		{0x00, 0x00, 0x05, 3, SES_OBJSTAT_UNSUPPORTED, 0, 0},
		{0x01, 0x00, 0x00, 1, SES_OBJSTAT_CRIT, 0x40, SES_ENCSTAT_NONCRITICAL},
		{0x80, 0x00, 0x00, 1, SES_OBJSTAT_UNKNOWN, 0, SES_ENCSTAT_INFO},
		{0x07, 0x00, 0x00, 1, SES_OBJSTAT_UNSUPPORTED, 0, 0},
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const auto &c = rows[i];
		const uint64_t row = (uint64_t)(i + 1) << 32;
		safte_enclosure(2, 1, 2, 1, 1, 0);
		pr.fan[1] = c.fan1;
		pr.pwr[0] = c.pwr;
		pr.lock = c.lock;
		int prio;
		(void)attach(&prio);
		KT_ASSERT_EQ(ses_cdevsw.d_open(DEV, FREAD, S_IFCHR, curlwp), 0);
		uint8_t enc = 0xff;
		KT_EXPECT_EQ(ioctl(SES_ENCLOSURE_STATUS_GET, &enc, FREAD), 0);
		KT_EXPECT_EQ(row | enc, row | c.enc);
		uint8_t st[4];
		KT_EXPECT_EQ(objstat(c.obj, st), 0);
		KT_EXPECT_EQ(row | st[0], row | c.st0);
		KT_EXPECT_EQ(row | st[3], row | c.st3);
		KT_EXPECT_EQ(ses_cdevsw.d_close(DEV, FREAD, S_IFCHR, curlwp), 0);
	}
}
