// puffs wire checks: mount arguments a server hands in, both attribute
// layouts, the old-layout conversion, time-to-live ticks.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "fs/puffs/puffs_msg.h"
#include "tests/runner/ktest.h"

namespace {

// Output captured during one mount check. The tests share these two with the argument record
// below, so each case rebuilds the record and each check empties the capture before its results
// are read.
char out[1024];
size_t outlen;

void
cap_putc(int c)
{
	// One byte is kept back for the terminator, so at most 1023 characters are stored. Later ones
	// are dropped, and the text is a valid C string after each character.
	if (outlen < sizeof(out) - 1)
		out[outlen++] = (char)c;
	out[outlen] = '\0';
}

// The check edits this record in place: clamped values and cleaned names are read back from here
// afterwards.
puffs_mntargs pa;

int
check(void)
{
	// Emptying the capture first means a check that prints nothing leaves outlen at 0, which the
	// clamping test reads as "no note".
	outlen = 0;
	out[0] = '\0';
	// The kernel's character output hook is swapped only around the call. It has to be restored
	// before returning, or later console output, including the test runner's own, would land in
	// the buffer.
	auto saved = v_putc;
	v_putc = cap_putc;
	int e = puffs_mntargs_check(&pa);
	v_putc = saved;
	return e;
}

void
fresh(void)
{
	// Apart from the version, an all-zero record is acceptable: zero sizes stand for defaults and
	// zero flags for none. A case therefore needs to set only the field it is about.
	memset(&pa, 0, sizeof(pa));
	pa.pa_vers = PUFFSVERSION;
}

} // namespace

KTEST(puffs_proto, mount_arguments_refused_with_their_messages)
{
	// The setters are lambdas without captures, which convert to plain function pointers. That
	// works because the record they change has namespace scope.
	struct {
		void (*set)(void);
		const char *msg;
	} cases[] = {
		{[] { pa.pa_vers = 29; },
		    "puffs_mount: development version mismatch: kernel 30, lib 29\n"},
		{[] { pa.pa_flags = 0x40; }, "puffs_mount: invalid KFLAGs 0x40\n"},
		{[] { pa.pa_fhflags = 0x10; }, "puffs_mount: invalid FHFLAGs 0x10\n"},
		{[] { pa.pa_spare[3] = 7; }, "puffs_mount: pa_spare[3] = 0x7\n"},
		{[] { pa.pa_fhsize = 29; pa.pa_fhflags = PUFFS_FHFLAG_NFS2; },
		    "puffs_mount: fhsize larger than NFSv2 max 28\n"},
		{[] { pa.pa_fhsize = 61; pa.pa_fhflags = PUFFS_FHFLAG_NFS3; },
		    "puffs_mount: fhsize larger than NFSv3 max 60\n"},
		{[] { pa.pa_fhsize = 1021; }, "puffs_mount: handle size 1025 too large\n"},
	};
	for (auto &c : cases) {
		// Starting from a fresh record leaves one fault per case, so the fault of the row before
		// cannot be the one reported.
		fresh();
		c.set();
		KT_EXPECT_EQ(check(), EINVAL);
		// The whole capture is compared, so an extra message would fail the case as surely as a
		// wrong one. In the last row a handle of 1021 bytes is reported as 1025: four bytes are
		// added before the size is judged.
		KT_EXPECT_EQ(strcmp(out, c.msg), 0);
	}
	// The NFSv2 limit is inclusive: 29 was refused above, 28 passes with the same flag.
	fresh();
	pa.pa_fhsize = 28;
	pa.pa_fhflags = PUFFS_FHFLAG_NFS2;
	KT_EXPECT_EQ(check(), 0);
}

KTEST(puffs_proto, mount_arguments_clamped)
{
	// Zero selects a default, 131072 bytes and 256 buckets, while other values are pulled into
	// 8192..131072 and 1..8192. A length of 1000 becomes 8192 and -5 buckets become 1, both
	// silently; the row that exceeds both maxima must print something.
	struct {
		uint32_t msglen, want_msglen;
		int32_t buckets, want_buckets;
		bool note;
	} cases[] = {
		{0, 131072, 0, 256, false},
		{1000, 8192, -5, 1, false},
		{200000, 131072, 9000, 8192, true},
		{65536, 65536, 8192, 8192, false},
	};
	for (auto &c : cases) {
		fresh();
		pa.pa_maxmsglen = c.msglen;
		pa.pa_nhashbuckets = c.buckets;
		// Out-of-range sizes are adjusted, not refused, so the check succeeds on every row.
		KT_EXPECT_EQ(check(), 0);
		KT_EXPECT_EQ(pa.pa_maxmsglen, c.want_msglen);
		KT_EXPECT_EQ(pa.pa_nhashbuckets, c.want_buckets);
		KT_EXPECT_EQ(outlen != 0, c.note);
	}
	// Even the smallest permitted message leaves 4096 bytes for data, half of its 8192.
	KT_EXPECT_EQ(puffs_msg_dataroom(8192), 4096u);
	fresh();
	// With raw file ids the handle size left at 0 comes back from the check as 4.
	pa.pa_fhflags = PUFFS_FHFLAG_RAWFID;
	KT_EXPECT_EQ(check(), 0);
	KT_EXPECT_EQ(pa.pa_fhsize, 4u);
}

KTEST(puffs_proto, type_name_shown_behind_prefix_without_control_bytes)
{
	fresh();
	// One control byte, a tab, goes inside the type name. The other name gets an escape byte and a
	// byte above the ASCII range; each is replaced by a single dot, so the length stays the same.
	strlcpy(pa.pa_typename, "my\tfs", sizeof(pa.pa_typename));
	strlcpy(pa.pa_mntfromname, "srv\x1b\xc3", sizeof(pa.pa_mntfromname));
	KT_EXPECT_EQ(check(), 0);
	KT_EXPECT_EQ(strcmp(pa.pa_mntfromname, "srv.."), 0);
	char name[32];
	// The shown type name is built by a separate call, which puts the six characters "puffs|" in
	// front and replaces the tab in its own output.
	puffs_mntargs_typename(&pa, name, sizeof(name));
	KT_EXPECT_EQ(strcmp(name, "puffs|my.fs"), 0);
	memset(pa.pa_typename, 'x', sizeof(pa.pa_typename));	// no NUL from the server
	puffs_mntargs_typename(&pa, name, sizeof(name));
	// The 32-byte buffer is the limit here: 31 characters and the terminator, although the source
	// has no terminator of its own.
	KT_EXPECT_EQ(strlen(name), 31u);
	// In a wider buffer: the prefix and 31 bytes of the server's name.
	char wide[64];
	memset(wide, 0, sizeof(wide));
	puffs_mntargs_typename(&pa, wide, sizeof(wide));
	// With 64 bytes of room the source becomes the limit. Six prefix characters and 31 from the
	// name make 37, so the last one sits at index 36.
	KT_EXPECT_EQ(strlen(wide), 6u + 31u);
	KT_EXPECT_EQ(wide[6 + 30], 'x');
}

KTEST(puffs_proto, old_layout_getattr_is_240_bytes_and_comes_back_whole)
{
	static uint8_t req[sizeof(puffs_vnmsg_getattr)], old[sizeof(puffs_vnmsg_getattr)];
	memset(req, 0, sizeof(req));
	auto *g = (puffs_vnmsg_getattr *)req;
	g->pvn_pr.preq_opclass = PUFFSOP_VN;
	g->pvn_pr.preq_optype = PUFFS_VN_GETATTR;
	g->pvn_pr.preq_id = 5;
	size_t len = 0;
	// A return of 0 means the request was rewritten into the old layout and len holds its new
	// length. ENOENT, seen at the end of this test, means there was nothing to convert.
	KT_ASSERT_EQ(puffs_convert_request(req, sizeof(req), old, &len), 0);
	// The old attribute record starts at byte 128 and takes 112 bytes, which gives 240. The frame
	// length in the copied header has to say the same.
	KT_EXPECT_EQ(len, 240u);
	KT_EXPECT_EQ(((puffs_req *)old)->preq_pth.pth_framelen, 240u);

	// The server's reply: every old field set, seconds negative.
	puffs_oldvattr o;
	memset(&o, 0, sizeof(o));
	o.va_type = 1;
	o.va_mode = 0644;
	o.va_nlink = 2;
	o.va_uid = 10;
	o.va_gid = 20;
	// The top bit is set on purpose here and in va_rdev below. Widening either as a signed number
	// would give 0xffffffff in the upper half instead of zero.
	o.va_fsid = 0x80000001u;
	o.va_fileid = 0x100000002ull;
	o.va_size = 0x300000004ull;
	o.va_blocksize = 512;
	// Old seconds are 32 bits wide and signed, so -1 must still be -1 in the 64-bit field and not
	// 4294967295.
	o.va_atime = {-1, 5};
	o.va_mtime = {6, 7};
	o.va_ctime = {8, 9};
	o.va_birthtime = {10, 11};
	o.va_gen = 12;
	o.va_flags = 13;
	o.va_rdev = 0x90000000u;
	o.va_bytes = 14;
	o.va_filerev = 15;
	o.va_vaflags = 16;
	((puffs_req *)old)->preq_rv = 0;
	// The reply is built on top of the converted request, so its header already carries the right
	// id, class and type.
	memcpy(old + 128, &o, sizeof(o));
	KT_ASSERT_EQ(puffs_convert_reply(old, 240, req, sizeof(req)), 0);
	// The frame length is set back to that of the new layout, as the caller continues with the
	// full-size record.
	KT_EXPECT_EQ(g->pvn_pr.preq_pth.pth_framelen, sizeof(req));
	KT_EXPECT_EQ(g->pvn_pr.preq_id, 5u);
	vattr va;
	puffs_vattr_from_wire(&g->pvnr_va, &va);
	KT_EXPECT_EQ(va.va_mode, 0644u);
	KT_EXPECT_EQ(va.va_nlink, 2u);
	KT_EXPECT_EQ(va.va_uid, 10u);
	KT_EXPECT_EQ(va.va_gid, 20u);
	KT_EXPECT_EQ((uint64_t)va.va_fsid, 0x80000001ull);	// zero-extended
	KT_EXPECT_EQ((uint64_t)va.va_fileid, 0x100000002ull);
	KT_EXPECT_EQ(va.va_size, 0x300000004ull);
	KT_EXPECT_EQ((int64_t)va.va_atime.tv_sec, -1);		// sign-extended
	// Each time from its own slot: the four differ.
	KT_EXPECT_EQ((int64_t)va.va_mtime.tv_sec, 6);
	KT_EXPECT_EQ(va.va_mtime.tv_nsec, 7);
	KT_EXPECT_EQ((int64_t)va.va_ctime.tv_sec, 8);
	KT_EXPECT_EQ(va.va_ctime.tv_nsec, 9);
	KT_EXPECT_EQ(va.va_birthtime.tv_nsec, 11);
	KT_EXPECT_EQ((uint64_t)va.va_rdev, 0x90000000ull);
	KT_EXPECT_EQ(va.va_filerev, 15u);
	KT_EXPECT_EQ(va.va_vaflags, 16u);

	// Requests outside the six convert to nothing.
	g->pvn_pr.preq_optype = PUFFS_VN_READ;
	KT_EXPECT_EQ(puffs_convert_request(req, sizeof(req), old, &len), ENOENT);
}

KTEST(puffs_proto, old_layout_makers_carry_the_attributes_behind_the_name)
{
	// Three operations share one record. The symlink's is longer by the link target: 2308 - 1284 =
	// 1024 bytes.
	static const struct {
		int op;
		size_t inlen, outlen;
	} cases[] = {
		{PUFFS_VN_CREATE, sizeof(puffs_vnmsg_create), 1284},
		{PUFFS_VN_MKNOD, sizeof(puffs_vnmsg_create), 1284},
		{PUFFS_VN_MKDIR, sizeof(puffs_vnmsg_create), 1284},
		{PUFFS_VN_SYMLINK, sizeof(puffs_vnmsg_symlink), 2308},
	};
	for (const auto &c : cases) {
		static uint8_t req[sizeof(puffs_vnmsg_symlink)], old[sizeof(puffs_vnmsg_symlink)];
		memset(req, 0, sizeof(req));
		// The output starts as 0xa5 bytes, so a field the conversion forgot to write cannot pass
		// for a zero. The va_size check below depends on this.
		memset(old, 0xa5, sizeof(old));
		// The two layouts share everything up to the attributes.
		auto *m = (puffs_vnmsg_symlink *)req;
		m->pvn_pr.preq_opclass = PUFFSOP_VN;
		m->pvn_pr.preq_optype = c.op;
		strlcpy(m->pvnr_cn.wcn_name, "n", sizeof(m->pvnr_cn.wcn_name));
		m->pvnr_va.va_mode = 0755;
		m->pvnr_va.va_uid = 3;
		m->pvnr_va.va_gid = 4;
		if (c.op == PUFFS_VN_SYMLINK)
			strlcpy(m->pvnr_link, "target", sizeof(m->pvnr_link));
		size_t len = 0;
		// The buffer is sized for the largest record, so the length passed is the one belonging to
		// the operation, not the size of the buffer.
		KT_ASSERT_EQ(puffs_convert_request(req, c.inlen, old, &len), 0);
		KT_EXPECT_EQ(len, c.outlen);
		KT_EXPECT_EQ(strcmp((char *)old + 52, "n"), 0);
		puffs_oldvattr o;
		// The new layout's own offset serves for the old record too, because the layouts first
		// differ inside the attributes.
		memcpy(&o, old + offsetof(puffs_vnmsg_create, pvnr_va), sizeof(o));
		KT_EXPECT_EQ(o.va_mode, 0755u);
		KT_EXPECT_EQ(o.va_uid, 3u);
		KT_EXPECT_EQ(o.va_gid, 4u);
		KT_EXPECT_EQ(o.va_size, 0u);
		if (c.op == PUFFS_VN_SYMLINK)
			KT_EXPECT_EQ(strcmp((char *)old + 1284, "target"), 0);
	}
}

KTEST(puffs_proto, old_layout_lookup_reply_gives_node_fields)
{
	static uint8_t req[sizeof(puffs_vnmsg_lookup)], old[sizeof(puffs_vnmsg_lookup)];
	memset(req, 0, sizeof(req));
	auto *l = (puffs_vnmsg_lookup *)req;
	l->pvn_pr.preq_opclass = PUFFSOP_VN;
	l->pvn_pr.preq_optype = PUFFS_VN_LOOKUP;
	strlcpy(l->pvnr_cn.wcn_name, "abc", sizeof(l->pvnr_cn.wcn_name));
	size_t len = 0;
	KT_ASSERT_EQ(puffs_convert_request(req, sizeof(req), old, &len), 0);
	KT_EXPECT_EQ(len, 1188u);
	KT_EXPECT_EQ(strcmp((char *)old + 52, "abc"), 0);
	const uint32_t cookie = 77, rdev = 0xfffffff0u;
	const uint64_t size = 4096;
	const int32_t type = 2;
	// The old reply's node fields lie behind the name: cookie at 1168, type at 1172, size at 1176
	// and a 32-bit rdev at 1184, ending at 1188. They are copied in bytewise at fixed offsets, so
	// the test does not lean on a struct for the layout it is checking.
	memcpy(old + 1168, &cookie, 4);
	memcpy(old + 1172, &type, 4);
	memcpy(old + 1176, &size, 8);
	memcpy(old + 1184, &rdev, 4);
	KT_ASSERT_EQ(puffs_convert_reply(old, 1188, req, sizeof(req)), 0);
	KT_EXPECT_EQ(l->pvnr_newnode, 77u);
	KT_EXPECT_EQ(l->pvnr_vtype, 2);
	KT_EXPECT_EQ(l->pvnr_size, 4096u);
	// The rdev grows from 32 to 64 bits without sign extension, despite its high bit.
	KT_EXPECT_EQ(l->pvnr_rdev, 0xfffffff0ull);
}

KTEST(puffs_proto, ttl_ticks_and_errno_range)
{
	// At 100 ticks a second, 2 s give 200 ticks and half a second gives 50.
	KT_EXPECT_EQ(puffs_ttl_ticks(2, 500000000, 100), 250u);
	KT_EXPECT_EQ(puffs_ttl_ticks(0, 0, 100), 0u);
	// No whole seconds: the fraction alone still counts.
	KT_EXPECT_EQ(puffs_ttl_ticks(0, 500000000, 100), 50u);
	// One tick at this rate is 10,000,000 ns. One nanosecond less rounds down to 0 ticks.
	KT_EXPECT_EQ(puffs_ttl_ticks(0, 10000000, 100), 1u);
	KT_EXPECT_EQ(puffs_ttl_ticks(0, 9999999, 100), 0u);
	// Whole seconds alone, and the slowest clock.
	KT_EXPECT_EQ(puffs_ttl_ticks(3, 0, 100), 300u);
	KT_EXPECT_EQ(puffs_ttl_ticks(5, 0, 1), 5u);
	// A product too large for 64 bits sticks at the maximum instead of wrapping to a short
	// lifetime. A negative time, next, counts as already over.
	KT_EXPECT_EQ(puffs_ttl_ticks(INT64_MAX, 999999999, 1000), UINT64_MAX);
	KT_EXPECT_EQ(puffs_ttl_ticks(-1, 0, 100), 0u);
	// Counting modulo 2^32, 5 lies 21 ticks after 0xfffffff0, so it has passed it although it is
	// the smaller number. The reverse order must say no.
	KT_EXPECT(puffs_ticks_passed(5, 0xfffffff0u));	// across the wrap
	KT_EXPECT(!puffs_ticks_passed(0xfffffff0u, 5));
	// 96 is the highest error number accepted, and negative values are refused.
	KT_EXPECT(puffs_errno_valid(96));
	KT_EXPECT(!puffs_errno_valid(97));
	KT_EXPECT(!puffs_errno_valid(-1));
}

KTEST(puffs_proto, mount_arguments_either_side_of_each_bound)
{
	// A field set to a value at a bound and one past it: refused or not,
	// and the message length and bucket count as the check leaves them.
	struct {
		const char *what;
		void (*set)(void);
		// The expected result. Rows expecting an error leave the next two columns at 0, and the
		// loop does not read them.
		int	error;
		uint32_t msglen;
		int32_t	buckets;
	} cases[] = {
		{"last spare word", [] { pa.pa_spare[126] = 1; }, EINVAL, 0, 0},
		{"NFSv3 handle 60", [] { pa.pa_fhsize = 60; pa.pa_fhflags = PUFFS_FHFLAG_NFS3; }, 0,
		    131072, 256},
		{"handle 1020", [] { pa.pa_fhsize = 1020; }, 0, 131072, 256},
		{"messages of the most", [] { pa.pa_maxmsglen = 131072; }, 0, 131072, 256},
		{"messages one over", [] { pa.pa_maxmsglen = 131073; }, 0, 131072, 256},
		{"messages of the least", [] { pa.pa_maxmsglen = 8192; }, 0, 8192, 256},
		{"messages one under", [] { pa.pa_maxmsglen = 8191; }, 0, 8192, 256},
		{"one bucket", [] { pa.pa_nhashbuckets = 1; }, 0, 131072, 1},
		{"buckets one over", [] { pa.pa_nhashbuckets = 8193; }, 0, 131072, 8192},
	};
	for (auto &c : cases) {
		fresh();
		c.set();
		const int error = check();
		// The failure is reported by row name along with the expected outcome, since a bare
		// comparison inside the loop would not tell which bound broke.
		if (error != c.error)
			ktest_fail_strings(__FILE__, __LINE__, "mount check", c.what,
			    c.error ? "refused" : "taken");
		if (c.error != 0)
			continue;
		KT_EXPECT_EQ(pa.pa_maxmsglen, c.msglen);
		KT_EXPECT_EQ(pa.pa_nhashbuckets, c.buckets);
	}
}

namespace {

// Copies the bytes instead of casting the pointer, because records are read at arbitrary offsets
// where a direct load could be misaligned. The value is in host byte order.
uint32_t
rd32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// The wire record has 8-byte fields at offsets such as 20 and 28, which are not multiples of 8;
// the copy makes that harmless.
uint64_t
rd64(const uint8_t *p)
{
	uint64_t v;
	memcpy(&v, p, 8);
	return v;
}

} // namespace

// Every attribute field with its own value through the wire record and the
// old record; the old one checked byte by byte at its offsets.
KTEST(puffs_proto, attributes_field_by_field_through_both_layouts)
{
	vattr va;
	memset(&va, 0, sizeof(va));
	va.va_type = VDIR;
	va.va_mode = 0751;
	va.va_nlink = 3;
	va.va_uid = 1001;
	va.va_gid = 1002;
	va.va_fsid = 0x11223344;
	va.va_fileid = 0x5566778899aabbccull;
	va.va_size = 0x0102030405060708ull;
	va.va_blocksize = 4096;
	// The four times are filled through one list, from 1000001 s and 11 ns for access up to
	// 1000004 s and 14 ns for birth, so a swapped pair shows up.
	timespec *vt[] = {&va.va_atime, &va.va_mtime, &va.va_ctime, &va.va_birthtime};
	for (int i = 0; i < 4; i++) {
		vt[i]->tv_sec = 1000001 + i;
		vt[i]->tv_nsec = 11 + i;
	}
	va.va_gen = 21;
	va.va_flags = 22;
	va.va_rdev = 0x0a0b0c0d;
	va.va_bytes = 23;
	va.va_filerev = 24;
	va.va_vaflags = 25;
	puffs_wirevattr w;
	// Filling with 0x5a first exposes any byte the conversion leaves unwritten, among them the
	// last word at 132, which has to come out as 0.
	memset(&w, 0x5a, sizeof(w));
	puffs_vattr_to_wire(&va, &w);
	const uint8_t *b = (const uint8_t *)&w;
	// Offset, width and value of each wire field. Fields are packed with no gaps: a time is 8
	// bytes of seconds and 4 of nanoseconds, so the four start at 48, 60, 72 and 84.
	static const struct {
		size_t off;
		unsigned width;
		uint64_t v;
	} wire[] = {
		{0, 4, VDIR}, {4, 4, 0751}, {8, 4, 3}, {12, 4, 1001}, {16, 4, 1002},
		{20, 8, 0x11223344}, {28, 8, 0x5566778899aabbccull}, {36, 8, 0x0102030405060708ull},
		{44, 4, 4096}, {48, 8, 1000001}, {56, 4, 11}, {60, 8, 1000002}, {68, 4, 12},
		{72, 8, 1000003}, {80, 4, 13}, {84, 8, 1000004}, {92, 4, 14}, {96, 4, 21},
		{100, 4, 22}, {104, 8, 0x0a0b0c0d}, {112, 8, 23}, {120, 8, 24}, {128, 4, 25},
		{132, 4, 0},
	};
	for (const auto &f : wire)
		KT_EXPECT_EQ(f.width == 4 ? rd32(b + f.off) : rd64(b + f.off), f.v);

	vattr back;
	memset(&back, 0, sizeof(back));
	puffs_vattr_from_wire(&w, &back);
	KT_EXPECT_EQ(back.va_type, VDIR);
	KT_EXPECT_EQ(back.va_mode, 0751u);
	KT_EXPECT_EQ(back.va_nlink, 3u);
	KT_EXPECT_EQ(back.va_uid, 1001u);
	KT_EXPECT_EQ(back.va_gid, 1002u);
	KT_EXPECT_EQ((uint64_t)back.va_fsid, 0x11223344ull);
	KT_EXPECT_EQ((uint64_t)back.va_fileid, 0x5566778899aabbccull);
	KT_EXPECT_EQ(back.va_size, 0x0102030405060708ull);
	KT_EXPECT_EQ(back.va_blocksize, 4096);
	const timespec *ts[] = {&back.va_atime, &back.va_mtime, &back.va_ctime,
	    &back.va_birthtime};
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ((int64_t)ts[i]->tv_sec, 1000001 + i);
		KT_EXPECT_EQ(ts[i]->tv_nsec, 11 + i);
	}
	KT_EXPECT_EQ(back.va_gen, 21u);
	KT_EXPECT_EQ(back.va_flags, 22u);
	KT_EXPECT_EQ((uint64_t)back.va_rdev, 0x0a0b0c0dull);
	KT_EXPECT_EQ(back.va_bytes, 23u);
	KT_EXPECT_EQ(back.va_filerev, 24u);
	KT_EXPECT_EQ(back.va_vaflags, 25u);
	// All ones on the wire is the kernel's no value.
	w.va_gen = 0xffffffffu;
	w.va_flags = 0xffffffffu;
	puffs_vattr_from_wire(&w, &back);
	// VNOVAL is -1, so where u_long has 64 bits the 32-bit all-ones value must widen to all ones,
	// not to 0xffffffff.
	KT_EXPECT_EQ(back.va_gen, (u_long)VNOVAL);
	KT_EXPECT_EQ(back.va_flags, (u_long)VNOVAL);
	// The ordinary values go back in, since this record is the source for the old layout and the
	// reference for the final comparison.
	w.va_gen = 21;
	w.va_flags = 22;

	puffs_oldvattr o;
	memset(&o, 0x5a, sizeof(o));
	puffs_vattr_to_old(&w, &o);
	b = (const uint8_t *)&o;
	// The old record is 24 bytes shorter than the wire one, 112 against 136: the file system id,
	// the rdev and each of the four seconds fields lose 4 bytes.
	static const struct {
		size_t off;
		unsigned width;
		uint64_t v;
	} old[] = {
		{0, 4, VDIR}, {4, 4, 0751}, {8, 4, 3}, {12, 4, 1001}, {16, 4, 1002},
		{20, 4, 0x11223344}, {24, 8, 0x5566778899aabbccull}, {32, 8, 0x0102030405060708ull},
		{40, 4, 4096}, {44, 4, 1000001}, {48, 4, 11}, {52, 4, 1000002}, {56, 4, 12},
		{60, 4, 1000003}, {64, 4, 13}, {68, 4, 1000004}, {72, 4, 14}, {76, 4, 21},
		{80, 4, 22}, {84, 4, 0x0a0b0c0d}, {88, 8, 23}, {96, 8, 24}, {104, 4, 25},
		{108, 4, 0},
	};
	for (const auto &f : old)
		KT_EXPECT_EQ(f.width == 4 ? rd32(b + f.off) : rd64(b + f.off), f.v);

	puffs_wirevattr w2;
	memset(&w2, 0x5a, sizeof(w2));
	puffs_vattr_from_old(&o, &w2);
	// Comparing every byte works because each narrowed value here fits in 32 bits, so the trip
	// through the old layout loses nothing. The 0x5a fill makes the trailing word count too.
	KT_EXPECT_EQ(memcmp(&w2, &w, sizeof(w)), 0);
}

// The old file-handle request: the rdev narrowed to 32 bits, the handle's
// bytes behind it; the reply's node fields at their old offsets.
KTEST(puffs_proto, old_layout_file_handle_request_and_reply)
{
	// Eight bytes follow the fixed record for the handle itself. The local out hides the capture
	// buffer of the same name.
	static uint8_t req[sizeof(puffs_vfsmsg_fhtonode) + 8], out[sizeof(req) + 64];
	memset(req, 0, sizeof(req));
	auto *f = (puffs_vfsmsg_fhtonode *)req;
	f->pvfsr_pr.preq_opclass = PUFFSOP_VFS;
	f->pvfsr_pr.preq_optype = PUFFS_VFS_FHTOVP;
	f->pvfsr_pr.preq_id = 3;
	f->pvfsr_fhcookie = 0x1234;
	f->pvfsr_fhvtype = 2;
	f->pvfsr_fhsize = 0x8877665544332211ull;
	// The upper part, 0x77, does not fit the old 32-bit field; only 0x66 should arrive.
	f->pvfsr_fhrdev = 0x7700000066ull;
	f->pvfsr_dsize = 8;
	for (int i = 0; i < 8; i++)
		f->pvfsr_data[i] = (uint8_t)(0xc0 + i);
	// The 0xee fill acts as a fence: the byte right after the converted request must still hold
	// it.
	memset(out, 0xee, sizeof(out));
	size_t len = 0;
	KT_ASSERT_EQ(puffs_convert_request(req, sizeof(req), out, &len), 0);
	// 68 bytes of fixed old record and the 8 handle bytes.
	KT_EXPECT_EQ(len, 76u);
	KT_EXPECT_EQ(((puffs_req *)out)->preq_pth.pth_framelen, 76u);
	KT_EXPECT_EQ(((puffs_req *)out)->preq_id, 3u);
	// The old fields are cookie at 44, type at 48, size at 52, narrowed rdev at 60 and handle
	// length at 64, with the handle moved up to start at 68.
	KT_EXPECT_EQ(rd32(out + 44), 0x1234u);
	KT_EXPECT_EQ(rd32(out + 48), 2u);
	KT_EXPECT_EQ(rd64(out + 52), 0x8877665544332211ull);
	KT_EXPECT_EQ(rd32(out + 60), 0x66u);
	KT_EXPECT_EQ(rd32(out + 64), 8u);
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(out[68 + i], 0xc0 + i);
	KT_EXPECT_EQ(out[76], 0xee);
	// Shorter than its own record: travels unchanged.
	KT_EXPECT_EQ(puffs_convert_request(req, sizeof(*f) - 1, out, &len), ENOENT);

	uint8_t reply[68];
	memset(reply, 0, sizeof(reply));
	// The header comes from the request, so class and type still identify the operation to the
	// reply conversion.
	memcpy(reply, req, sizeof(puffs_req));
	((puffs_req *)reply)->preq_rv = 0;
	const uint32_t cookie = 0xa1b2c3d4u, vtype = 0x3a2b1c0d, rdev = 0xfffffffeu;
	const uint64_t size = 0x1122334455ull;
	memcpy(reply + 44, &cookie, 4);
	memcpy(reply + 48, &vtype, 4);
	memcpy(reply + 52, &size, 8);
	memcpy(reply + 60, &rdev, 4);
	// One byte short of the old record: the fields stay as they were.
	KT_ASSERT_EQ(puffs_convert_reply(reply, 67, req, sizeof(req)), 0);
	KT_EXPECT_EQ(f->pvfsr_fhcookie, 0x1234u);
	// A short reply is no error: the header is still taken over and the frame length set, while
	// the node fields are skipped.
	KT_EXPECT_EQ(f->pvfsr_pr.preq_pth.pth_framelen, sizeof(req));
	KT_ASSERT_EQ(puffs_convert_reply(reply, 68, req, sizeof(req)), 0);
	KT_EXPECT_EQ(f->pvfsr_fhcookie, 0xa1b2c3d4u);
	KT_EXPECT_EQ(f->pvfsr_fhvtype, 0x3a2b1c0d);
	KT_EXPECT_EQ(f->pvfsr_fhsize, 0x1122334455ull);
	KT_EXPECT_EQ(f->pvfsr_fhrdev, 0xfffffffeull);	// zero-extended
}

// Each converted request needs its whole record, and each reply its whole
// old record: one byte below leaves the request as it was.
KTEST(puffs_proto, old_layout_lengths_one_below_and_at_each_record)
{
	static const struct {
		int cls, op;
		// An off of 0 marks a row whose reply has no field to compare, as for setattr. It is
		// unambiguous because offset 0 lies in the header.
		size_t inlen, oldlen, off;	// off: the field the old reply fills
		size_t oldoff;	// where the old reply has it
	} cases[] = {
		{PUFFSOP_VN, PUFFS_VN_LOOKUP, sizeof(puffs_vnmsg_lookup), 1188,
		    offsetof(puffs_vnmsg_lookup, pvnr_newnode), 1168},
		{PUFFSOP_VN, PUFFS_VN_CREATE, sizeof(puffs_vnmsg_create), 1284,
		    offsetof(puffs_vnmsg_create, pvnr_newnode), 1280},
		{PUFFSOP_VN, PUFFS_VN_MKNOD, sizeof(puffs_vnmsg_create), 1284,
		    offsetof(puffs_vnmsg_create, pvnr_newnode), 1280},
		{PUFFSOP_VN, PUFFS_VN_MKDIR, sizeof(puffs_vnmsg_create), 1284,
		    offsetof(puffs_vnmsg_create, pvnr_newnode), 1280},
		{PUFFSOP_VN, PUFFS_VN_SYMLINK, sizeof(puffs_vnmsg_symlink), 2308,
		    offsetof(puffs_vnmsg_symlink, pvnr_newnode), 1280},
		{PUFFSOP_VN, PUFFS_VN_GETATTR, sizeof(puffs_vnmsg_getattr), 240,
		    offsetof(puffs_vnmsg_getattr, pvnr_va.va_mode), 128 + 4},
		{PUFFSOP_VN, PUFFS_VN_SETATTR, sizeof(puffs_vnmsg_getattr), 240, 0, 0},
	};
	static uint8_t req[4096], out[4096], reply[4096];
	for (const auto &c : cases) {
		memset(req, 0, sizeof(req));
		auto *r = (puffs_req *)req;
		r->preq_opclass = (uint16_t)c.cls;
		r->preq_optype = (uint16_t)c.op;
		r->preq_id = 71;
		size_t len = 0;
		// The short length is tried first, on the same bytes that convert one line later, so only
		// the length can explain the refusal.
		KT_EXPECT_EQ(puffs_convert_request(req, c.inlen - 1, out, &len), ENOENT);
		KT_ASSERT_EQ(puffs_convert_request(req, c.inlen, out, &len), 0);
		KT_EXPECT_EQ(len, c.oldlen);
		KT_EXPECT_EQ(((puffs_req *)out)->preq_pth.pth_framelen, c.oldlen);
		// The other class with the same number travels unchanged.
		r->preq_opclass = (uint16_t)(c.cls == PUFFSOP_VN ? PUFFSOP_VFS : PUFFSOP_VN);
		KT_EXPECT_EQ(puffs_convert_request(req, c.inlen, out, &len), ENOENT);
		// The class must be restored before the reply part, which copies this header into the
		// reply.
		r->preq_opclass = (uint16_t)c.cls;
		if (c.off == 0)
			continue;

		// An old reply whose every byte past the header is 0x11.
		memset(reply, 0x11, sizeof(reply));
		memcpy(reply, req, sizeof(puffs_req));
		((puffs_req *)reply)->preq_rv = 5;
		// The fields were zero in the request, so a zero afterwards shows that a reply one byte
		// short left them alone, and 0x11111111 that the full one filled them.
		KT_ASSERT_EQ(puffs_convert_reply(reply, c.oldlen - 1, req, c.inlen), 0);
		KT_EXPECT_EQ(r->preq_rv, 5);	// the header always comes back
		KT_EXPECT_EQ(r->preq_pth.pth_framelen, c.inlen);
		KT_EXPECT_EQ(rd32(req + c.off), 0u);
		KT_ASSERT_EQ(puffs_convert_reply(reply, c.oldlen, req, c.inlen), 0);
		KT_EXPECT_EQ(rd32(req + c.off), 0x11111111u);
		// Every byte its own: the field comes from its own place, whole.
		for (size_t i = sizeof(puffs_req); i < sizeof(reply); i++)
			reply[i] = (uint8_t)(i * 7 + 3);
		// The pattern steps by 7 and repeats only after 256 bytes, so a read shifted by a few
		// bytes gives another value. At offset 1168 it runs f3, fa, 01, 08.
		KT_ASSERT_EQ(puffs_convert_reply(reply, c.oldlen, req, c.inlen), 0);
		KT_EXPECT_EQ(rd32(req + c.off), rd32(reply + c.oldoff));
	}
	// Shorter than a header: refused, the request untouched.
	memset(req, 0, sizeof(req));
	memset(reply, 0x22, sizeof(reply));
	KT_EXPECT_EQ(puffs_convert_reply(reply, sizeof(puffs_req) - 1, req, 1000), EINVAL);
	KT_EXPECT_EQ(req[0], 0);
	// A bare header is enough. The frame length comes from the size passed in, 1000, and not from
	// the reply's own bytes, which are all 0x22.
	KT_EXPECT_EQ(puffs_convert_reply(reply, sizeof(puffs_req), req, 1000), 0);
	KT_EXPECT_EQ(((puffs_req *)req)->preq_pth.pth_framelen, 1000u);
}
