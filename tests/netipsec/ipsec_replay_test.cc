// The anti-replay window as the transforms use it, the header overhead of
// a policy, and the message texts.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "netinet/in.h"
#include "netipsec/ipsec.h"
#include "netipsec/key.h"
#include "lib/libkern/libkern.h"
#include "tests/netipsec/key_env.h"
#include "tests/runner/ktest.h"

namespace {

struct window {
	struct secasvar sav;
	struct secreplay r;
	uint8_t bitmap[4];
};

void
make(struct window *w, u_int wsize, uint32_t lastseq, uint32_t count, uint32_t flags = 0)
{
	memset(w, 0, sizeof(*w));
	w->sav.replay = &w->r;
	w->sav.flags = flags;
	w->r.wsize = wsize;
	w->r.bitmap = w->bitmap;
	w->r.lastseq = lastseq;
	w->r.count = count;
	if (wsize != 0)
		w->bitmap[wsize - 1] = 1;
}

} // namespace

KTEST(ipsecreplay, the_window_accepts_each_number_once)
{
	struct window w;
	make(&w, 4, 100, 1);
	struct step {
		uint32_t seq;
		int check, update;	// check: 1 accept; update: 0 recorded
		uint32_t lastseq;
	};
	const step steps[] = {
	    {69, 1, 0, 100},	// the oldest number still inside
	    {69, 0, 1, 100},	// seen
	    {68, 0, 1, 100},	// too old
	    {101, 1, 0, 101},	// shifts by one: 69 leaves, 70 is now the oldest
	    {70, 1, 0, 101},
	    {69, 0, 1, 101},
	    {0, 0, 1, 101},
	    {133, 1, 0, 133},	// a jump of 32 clears the window
	    {101, 0, 1, 133},
	    {102, 1, 0, 133},
	};
	for (const step &s : steps) {
		KT_EXPECT_EQ(ipsec_chkreplay(s.seq, &w.sav), s.check);
		KT_EXPECT_EQ(ipsec_updatereplay(s.seq, &w.sav), s.update);
		KT_EXPECT_EQ(w.r.lastseq, s.lastseq);
	}
	KT_EXPECT_EQ(w.r.count, 1u + 5u);
	// After the jump only 133 and 102 are marked.
	KT_EXPECT_EQ(w.bitmap[3], 0x01);
	KT_EXPECT_EQ(w.bitmap[0], 0x80);

	// Nothing received yet: the first number starts the window.
	make(&w, 4, 0, 0);
	w.bitmap[3] = 0;
	KT_EXPECT_EQ(ipsec_chkreplay(7, &w.sav), 1);
	KT_EXPECT_EQ(ipsec_updatereplay(7, &w.sav), 0);
	KT_EXPECT_EQ(w.r.lastseq, 7u);
	KT_EXPECT_EQ(w.bitmap[3], 0x01);
	// Window 0: everything goes.
	make(&w, 0, 0, 5);
	KT_EXPECT_EQ(ipsec_chkreplay(0, &w.sav), 1);
	KT_EXPECT_EQ(ipsec_updatereplay(0, &w.sav), 0);
}

// The first number received starts the window afresh: whatever its bitmap
// held before, only that number is marked, every older one inside it goes.
KTEST(ipsecreplay, the_first_number_clears_what_the_window_held)
{
	struct window w;
	make(&w, 4, 0, 0);
	memset(w.bitmap, 0xff, sizeof(w.bitmap));
	KT_EXPECT_EQ(ipsec_updatereplay(40, &w.sav), 0);
	const uint8_t want[4] = {0, 0, 0, 0x01};
	KT_EXPECT_EQ(memcmp(w.bitmap, want, sizeof(want)), 0);
	const uint32_t older[] = {39, 32, 31, 24, 23, 16, 9};
	for (uint32_t seq : older)
		KT_EXPECT_EQ(ipsec_chkreplay(seq, &w.sav), 1);
	KT_EXPECT_EQ(ipsec_chkreplay(40, &w.sav), 0);
	KT_EXPECT_EQ(ipsec_chkreplay(8, &w.sav), 0);
}

// Sequence number 0 is never valid, whatever the window holds: not as the
// first number, not inside the window, and it changes nothing.
KTEST(ipsecreplay, sequence_zero_is_refused_and_records_nothing)
{
	struct {
		uint32_t lastseq, count;
	} const states[] = {{0, 0}, {5, 0}, {5, 1}, {31, 3}, {32, 3}};
	for (const auto &st : states) {
		struct window w;
		make(&w, 4, st.lastseq, st.count);
		if (st.count == 0)
			w.bitmap[3] = 0;
		uint8_t before[4];
		memcpy(before, w.bitmap, sizeof(before));
		KT_EXPECT_EQ(ipsec_chkreplay(0, &w.sav), 0);
		KT_EXPECT_EQ(ipsec_updatereplay(0, &w.sav), 1);
		KT_EXPECT_EQ(w.r.lastseq, st.lastseq);
		KT_EXPECT_EQ(w.r.count, st.count);
		KT_EXPECT_EQ(memcmp(before, w.bitmap, sizeof(before)), 0);
	}
}

KTEST(ipsecreplay, the_counter_wraps_only_with_cyclic_numbers)
{
	struct case_ {
		uint32_t flags;
		int update;
		uint32_t count;
	};
	const case_ cases[] = {{0, 1, 0xffffffff}, {SADB_X_EXT_CYCSEQ, 0, 0}};
	for (const case_ &c : cases) {
		struct window w;
		make(&w, 4, 100, 0xffffffff, c.flags);
		KT_EXPECT_EQ(ipsec_updatereplay(101, &w.sav), c.update);
		KT_EXPECT_EQ(w.r.count, c.count);
		KT_EXPECT_EQ(w.r.cycles, 1);
		KT_EXPECT_EQ(ipsec_updatereplay(102, &w.sav), c.update);
		KT_EXPECT_EQ(w.r.cycles, c.flags ? 1 : 2);
	}
}

KTEST(ipsecreplay, header_overhead_of_a_policy)
{
	key_env_boot();
	// The transforms' own figures for requests without SA: ESP 33 and
	// the largest IV (16, known once ESP attached), AH 8 + 4 + 16.
	esp_attach();
	struct secpolicy *sp = KEY_NEWSP();
	KT_ASSERT(sp != nullptr);
	sp->policy = IPSEC_POLICY_NONE;
	KT_EXPECT_EQ(ipsec_hdrsiz(sp), 0u);
	sp->policy = IPSEC_POLICY_IPSEC;
	struct ipsecrequest esp, ah, comp;
	memset(&esp, 0, sizeof(esp));
	memset(&ah, 0, sizeof(ah));
	memset(&comp, 0, sizeof(comp));
	esp.saidx.proto = IPSEC_PROTO_ESP;
	esp.saidx.mode = IPSEC_MODE_TUNNEL;
	esp.saidx.dst.sin.sin_family = AF_INET;
	ah.saidx.proto = IPSEC_PROTO_AH;
	ah.saidx.mode = IPSEC_MODE_TRANSPORT;
	comp.saidx.proto = IPSEC_PROTO_IPCOMP;
	comp.saidx.mode = IPSEC_MODE_TUNNEL;
	comp.saidx.dst.sin6.sin6_family = AF_INET6;
	sp->requests = &esp;
	KT_EXPECT_EQ(ipsec_hdrsiz(sp), 49u + 20u);
	esp.next = &ah;
	KT_EXPECT_EQ(ipsec_hdrsiz(sp), 49u + 20u + 28u);
	ah.next = &comp;
	KT_EXPECT_EQ(ipsec_hdrsiz(sp), 49u + 20u + 28u + 4u + 40u);
	sp->requests = nullptr;
	KEY_FREESP(&sp);
}

KTEST(ipsecreplay, message_texts)
{
	struct secashead sah;
	struct secasvar sav;
	memset(&sah, 0, sizeof(sah));
	memset(&sav, 0, sizeof(sav));
	sav.sah = &sah;
	sav.spi = htonl(4096);
	sah.saidx.src.sin.sin_family = sah.saidx.dst.sin.sin_family = AF_INET;
	sah.saidx.src.sin.sin_addr.s_addr = htonl(0xc0000201);
	sah.saidx.dst.sin.sin_addr.s_addr = htonl(0xc0000202);
	KT_EXPECT_STREQ(ipsec_logsastr(&sav), "SA(SPI=4096 src=192.0.2.1 dst=192.0.2.2)");
	// Four buffers rotate: the fifth text overwrites the first.
	const char *t[5];
	for (int i = 0; i < 5; i++)
		t[i] = ipsec_address(&sah.saidx.src);
	KT_EXPECT(t[4] == t[0]);
	KT_EXPECT(t[1] != t[0]);
	union sockaddr_union other;
	memset(&other, 0, sizeof(other));
	other.sa.sa_family = 17;
	KT_EXPECT_STREQ(ipsec_address(&other), "(unknown address family)");
}
