// Kernel side of the CCMP benchmark: one data frame in a chain of small
// buffers, sealed and opened again under a software CCMP key, as a driver
// without crypto hardware does for every frame.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/mbuf.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "bench/net80211/ccmp_work.h"
#include "tests/net80211/wlan_env.h"

namespace {

struct test_radio tr;
struct ieee80211com *ic;
struct ieee80211_key *key;
struct mbuf *frame;
int hdrlen = 24;
int frame_len;
uint8_t plain[2400];

int
buffers(const struct mbuf *m)
{
	int n = 0;
	for (; m != nullptr; m = m->m_next)
		n++;
	return n;
}

} // namespace

bool
ccmpwork_setup(int payload, int piece)
{
	if (piece > (int)MLEN || hdrlen + payload > (int)sizeof(plain))
		return false;
	ic = test_radio_attach(&tr, 0, 0, 0);
	key = &ic->ic_bss->ni_ucastkey;
	if (!ieee80211_crypto_newkey(ic, IEEE80211_CIPHER_AES_CCM,
	        IEEE80211_KEY_XMIT | IEEE80211_KEY_RECV, key))
		return false;
	key->wk_keylen = 16;
	for (int i = 0; i < 16; i++)
		key->wk_key[i] = (uint8_t)(0x40 + i);
	if (!ieee80211_crypto_setkey(ic, key, ic->ic_bss->ni_macaddr))
		return false;
	frame_len = hdrlen + payload;
	memset(plain, 0, (size_t)hdrlen);
	plain[0] = 0x08;
	plain[4] = 0x02;
	plain[9] = 0x55;
	memcpy(plain + 10, ic->ic_myaddr, 6);
	for (int i = 0; i < payload; i++)
		plain[hdrlen + i] = (uint8_t)(i * 7 + 1);
	// The header in a buffer with room in front, as output leaves it.
	frame = m_gethdr(M_WAIT, MT_DATA);
	frame->m_data = (char *)frame->m_data + 32;
	memcpy(mtod(frame, uint8_t *), plain, (size_t)hdrlen);
	frame->m_len = hdrlen;
	struct mbuf *last = frame;
	for (int off = hdrlen; off < frame_len; off += piece) {
		struct mbuf *b = m_get(M_WAIT, MT_DATA);
		const int n = frame_len - off < piece ? frame_len - off : piece;
		memcpy(mtod(b, uint8_t *), plain + off, (size_t)n);
		b->m_len = n;
		last->m_next = b;
		last = b;
	}
	frame->m_pkthdr.len = frame_len;
	long added = 0;
	if (ccmpwork_run(1, &added) < 0)
		return false;
	static uint8_t back[2400];
	m_copydata(frame, 0, frame_len, back);
	return frame->m_pkthdr.len == frame_len && memcmp(back, plain, (size_t)frame_len) == 0;
}

long
ccmpwork_run(long n, long *added)
{
	long bytes = 0;
	*added = 0;
	for (long i = 0; i < n; i++) {
		const int before = buffers(frame);
		if (ieee80211_crypto_encap(ic, ic->ic_bss, frame) != key)
			return -1;
		*added += buffers(frame) - before;
		if (ieee80211_crypto_decap(ic, ic->ic_bss, &frame, hdrlen) != key)
			return -1;
		if (frame->m_pkthdr.len != frame_len)
			return -1;
		bytes += frame_len - hdrlen;
	}
	return bytes;
}
