// UUIDs: text form and encodings against python's uuid module, and
// time-based generation.

#include "sys/uuid.h"
#include "sys/mtprng.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/sync/sync_env.h"
#include "tests/lib/libkern/kern_fakes.h"
#include "tests/lib/libkern/uuid_peer.h"

namespace {

uint64_t
uuid_time_of(const struct uuid *u)
{
	return ((uint64_t)(u->time_hi_and_version & 0x0fff) << 48) |
	    ((uint64_t)u->time_mid << 32) | u->time_low;
}

// 100-ns intervals since 1582-10-15 for what the fake clock reads.
uint64_t
uuid_time_at(uint64_t ns)
{
	return (0x01B21DD213814000ULL + ns / 100) & (((uint64_t)1 << 60) - 1);
}

} // namespace

KTEST(libkern_uuid, text_and_encodings_agree_with_python)
{
	static mtprng_state mt;
	mtprng_init32(&mt, 3144);
	for (int i = 0; i < 6; i++) {
		struct uuid u;
		u.time_low = mtprng_rawrandom(&mt);
		u.time_mid = (uint16_t)mtprng_rawrandom(&mt);
		u.time_hi_and_version = (uint16_t)((mtprng_rawrandom(&mt) & 0x0fff) | 0x1000);
		u.clock_seq_hi_and_reserved = (uint8_t)((mtprng_rawrandom(&mt) & 0x3f) | 0x80);
		u.clock_seq_low = (uint8_t)mtprng_rawrandom(&mt);
		for (uint8_t &b : u.node)
			b = (uint8_t)mtprng_rawrandom(&mt);

		char text[UUID_STR_LEN];
		KT_EXPECT_EQ(uuid_snprintf(text, sizeof(text), &u), 36);
		unsigned char be[16], le[16], mine[16];
		int version = 0, rfc = 0;
		unsigned long long t = 0;
		KT_ASSERT(uuidpeer_parse(text, be, le, &version, &rfc, &t));
		KT_EXPECT_EQ(version, 1);
		KT_EXPECT_EQ(rfc, 1);
		KT_EXPECT_EQ(t, uuid_time_of(&u));
		uuid_enc_be(mine, &u);
		KT_EXPECT(memcmp(mine, be, 16) == 0);
		uuid_enc_le(mine, &u);
		KT_EXPECT(memcmp(mine, le, 16) == 0);

		struct uuid back;
		uuid_dec_le(le, &back);
		KT_EXPECT(memcmp(&back, &u, sizeof(u)) == 0);
		uuid_dec_be(be, &back);
		KT_EXPECT(memcmp(&back, &u, sizeof(u)) == 0);
	}
}

KTEST(libkern_uuid, all_zero_text)
{
	struct uuid z = {};
	char text[UUID_STR_LEN];
	KT_EXPECT_EQ(uuid_snprintf(text, sizeof(text), &z), 36);
	KT_EXPECT_STREQ(text, "00000000-0000-0000-0000-000000000000");
}

KTEST(libkern_uuid, batch_has_consecutive_times_and_next_call_follows)
{
	sync_boot(200);
	uuid_init();
	fake_have_ether = true;
	fake_step_ns = 1000;	// the clock moves 10 intervals a read
	uint64_t start = fake_now_ns;

	struct uuid u[4];
	KT_ASSERT_EQ(uuidgen(u, 3), 0);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(uuid_time_of(&u[i]), uuid_time_at(start) + i);
		KT_EXPECT_EQ(u[i].time_hi_and_version >> 12, 1);
		KT_EXPECT_EQ(u[i].clock_seq_hi_and_reserved >> 6, 2);
		KT_EXPECT(memcmp(u[i].node, fake_ether, 6) == 0);
		KT_EXPECT_EQ(be16dec(&u[i].clock_seq_hi_and_reserved),
		    be16dec(&u[0].clock_seq_hi_and_reserved));
	}
	KT_ASSERT_EQ(uuidgen(&u[3], 1), 0);
	KT_EXPECT(uuid_time_of(&u[3]) > uuid_time_of(&u[2]));
	KT_EXPECT_EQ(be16dec(&u[3].clock_seq_hi_and_reserved),
	    be16dec(&u[0].clock_seq_hi_and_reserved));

	// The clock went back: same node, next clock sequence.
	fake_now_ns = start;
	struct uuid v;
	KT_ASSERT_EQ(uuidgen(&v, 1), 0);
	KT_EXPECT_EQ(be16dec(&v.clock_seq_hi_and_reserved) & 0x3fff,
	    ((be16dec(&u[0].clock_seq_hi_and_reserved) & 0x3fff) + 1) & 0x3fff);

	// Python reads the generated text as version 1 with the same time.
	char text[UUID_STR_LEN];
	uuid_snprintf(text, sizeof(text), &u[1]);
	unsigned char be[16], le[16];
	int version = 0, rfc = 0;
	unsigned long long t = 0;
	KT_ASSERT(uuidpeer_parse(text, be, le, &version, &rfc, &t));
	KT_EXPECT_EQ(version, 1);
	KT_EXPECT_EQ(rfc, 1);
	KT_EXPECT_EQ(t, uuid_time_at(start) + 1);
}

KTEST(libkern_uuid, a_batch_reaches_now_plus_count_minus_one)
{
	sync_boot(200);
	uuid_init();
	fake_have_ether = true;
	fake_step_ns = 0;	// the clock stands still
	uint64_t start = fake_now_ns;
	auto seq = [](const struct uuid &u) { return be16dec(&u.clock_seq_hi_and_reserved) & 0x3fff; };

	struct uuid a[3], b, c[3], d;
	KT_ASSERT_EQ(uuidgen(a, 3), 0);
	KT_ASSERT_EQ(uuidgen(&b, 1), 0);	// no time has passed
	KT_EXPECT_EQ(seq(b), (seq(a[0]) + 1) & 0x3fff);
	// A batch of 3 ends at now + 2: a call at that time moves the sequence
	// on, a call one interval later keeps it.
	KT_ASSERT_EQ(uuidgen(c, 3), 0);		// [start, start + 2] again
	fake_now_ns = start + 200;
	KT_ASSERT_EQ(uuidgen(&d, 1), 0);
	KT_EXPECT_EQ(seq(d), (seq(c[0]) + 1) & 0x3fff);
	fake_now_ns = start + 1000;
	KT_ASSERT_EQ(uuidgen(c, 3), 0);		// [start + 10, start + 12]
	fake_now_ns = start + 1300;
	KT_ASSERT_EQ(uuidgen(&d, 1), 0);
	KT_EXPECT_EQ(seq(d), seq(c[0]));
	KT_EXPECT_EQ(uuid_time_of(&d), uuid_time_at(start) + 13);
}

KTEST(libkern_uuid, without_ethernet_node_is_multicast_and_changes)
{
	sync_boot(200);
	uuid_init();
	fake_have_ether = false;
	struct uuid a, b;
	KT_ASSERT_EQ(uuidgen(&a, 1), 0);
	KT_ASSERT_EQ(uuidgen(&b, 1), 0);
	KT_EXPECT(a.node[0] & 1);
	KT_EXPECT(b.node[0] & 1);
	KT_EXPECT(memcmp(a.node, b.node, 6) != 0);
}

KTEST(libkern_uuid, format_bytes_and_humanize_number)
{
	char buf[32];
	struct { size_t len; uint64_t bytes; const char *want; } cases[] = {
		{9, 134217728, "128 MB"},
		{9, 500, "500"},
		{9, 1536, "1536"},
		{9, 1024 * 1024 * 1024ULL * 5, "5120 MB"},
		{16, 0, "0"},
	};
	for (auto &c : cases) {
		KT_EXPECT(format_bytes(buf, c.len, c.bytes) > 0);
		KT_EXPECT_STREQ(buf, c.want);
	}
	KT_EXPECT_EQ(humanize_number(buf, 5, 100, "B", 1024), 4);
	KT_EXPECT_STREQ(buf, "0 KB");
	KT_EXPECT_EQ(humanize_number(buf, 9, 500, "B", 1024), 5);
	KT_EXPECT_STREQ(buf, "500 B");
	KT_EXPECT_EQ(humanize_number(buf, 8, 123456789, "", 1000), 5);
	KT_EXPECT_STREQ(buf, "123 M");
	// Exactly 4 + the suffix's length is enough, one less is not; the
	// largest value that fits the digits takes no prefix.
	struct { size_t len; uint64_t v; const char *suffix; int n; const char *want; } rows[] = {
		{4, 9, "", 2, "9 "},
		{4, 10, "", 3, "0 K"},
		{4, 100, "B", -1, ""},
		{9, 99999, "B", 7, "99999 B"},
		{9, 100000, "B", 5, "97 KB"},
	};
	for (auto &r : rows) {
		KT_EXPECT_EQ(humanize_number(buf, r.len, r.v, r.suffix, 1024), r.n);
		KT_EXPECT_STREQ(buf, r.want);
	}
	buf[0] = 'x';
	KT_EXPECT_EQ(humanize_number(buf, 3, 100, "B", 1024), -1);
	KT_EXPECT_EQ(buf[0], '\0');
	KT_EXPECT_EQ(humanize_number(nullptr, 9, 100, "B", 1024), -1);
	KT_EXPECT_EQ(humanize_number(buf, 9, 100, nullptr, 1024), -1);
	// The limit of digits stops at the largest power of ten.
	KT_EXPECT_EQ(format_bytes(buf, 24, ~(uint64_t)0), 20);
	KT_EXPECT_STREQ(buf, "18014398509481983 KB");
}

#include "sys/syscallargs.h"
#include "sys/errno.h"

KTEST(libkern_uuid, system_call_takes_one_to_2048_and_copies_out)
{
	sync_boot(200);
	uuid_init();
	register_t rv[2];
	struct sys_uuidgen_args none = {0x1000, 0}, many = {0x1000, 2049};
	KT_EXPECT_EQ(sys_uuidgen(curlwp, &none, rv), EINVAL);
	KT_EXPECT_EQ(sys_uuidgen(curlwp, &many, rv), EINVAL);
	// No user page is mapped: the copy-out reports the fault.
	struct sys_uuidgen_args one = {0x1000, 1}, most = {0x1000, 2048};
	KT_EXPECT_EQ(sys_uuidgen(curlwp, &one, rv), EFAULT);
	KT_EXPECT_EQ(sys_uuidgen(curlwp, &most, rv), EFAULT);	// 2048 is accepted
}
